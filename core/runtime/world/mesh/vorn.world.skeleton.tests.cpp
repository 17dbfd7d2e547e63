// Suite "world.skeleton", case "skeleton": the pose-constraint mathematics of the skeleton
// system on a fixed 15-joint rig, in four groups: the full-body IK's linear solve and scaled
// axes with the inertialization decay; CCD chains and full-body IK joint discovery; full-body IK
// solves (reach, determinism, unreachable and conflicting targets, rotation goals, weights,
// damping, hinge and locked limits); and the inertialization fade.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <glm/gtc/constants.hpp>
#include <glm/gtc/matrix_transform.hpp>

#include "core/runtime/render/vorn.skeletal.h"
#include "core/runtime/test/vorn.test.h"
#include "core/runtime/test/vorn.test.support.h"
#include "core/runtime/world/mesh/vorn.world.fbik.internal.h"
#include "core/runtime/world/mesh/vorn.world.skeleton.h"
#include "core/runtime/world/mesh/vorn.world.skeleton.internal.h"

namespace vorn::world::skeleton_test {

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("world.skeleton");

using namespace vorn::world::fbik;
using vorn::world::skeleton::internal::ccd_chain;
using vorn::world::skeleton::internal::inertialization_apply;
using vorn::world::skeleton::internal::inertialization_decay;
using vorn::world::skeleton::internal::Inertialization;

constexpr i32 kJoints = 15;

bool skel_approx(f32 a, f32 b, f32 tolerance = 0.001f) { return std::fabs(a - b) <= tolerance; }
bool skel_approx_vec3(const glm::vec3& a, const glm::vec3& b) {
  return skel_approx(a.x, b.x) && skel_approx(a.y, b.y) && skel_approx(a.z, b.z);
}
bool quat_has_nan(const glm::quat& q) { return std::isnan(q.x) || std::isnan(q.y) || std::isnan(q.z) || std::isnan(q.w); }
bool quat_is_unit(const glm::quat& q) { return skel_approx(glm::length(q), 1.0f, 0.001f); }

FbikTransform rest_transform(const glm::vec3& translation) {
  FbikTransform t;
  t.translation = translation;
  t.rotation = glm::quat(1.0f, 0.0f, 0.0f, 0.0f);
  t.scale = glm::vec3(1.0f);
  return t;
}

// The rig: a humanoid of 15 joints, identity rotations, unit scales.
struct Rig {
  i16 parents[kJoints];
  FbikTransform rest[kJoints];
  glm::mat4 models[kJoints];
};
Rig g_rig;

void build_test_rig() {
  static const i16 kParents[kJoints] = {-1, 0, 1, 1, 3, 4, 1, 6, 7, 0, 9, 10, 0, 12, 13};
  static const glm::vec3 kTranslations[kJoints] = {
      {0, 0, 0},      {0, 0.5f, 0},     {0, 0.5f, 0},  {-0.3f, 0.3f, 0}, {-0.5f, 0, 0},    {-0.5f, 0, 0},
      {0.3f, 0.3f, 0}, {0.5f, 0, 0},     {0.5f, 0, 0},  {-0.15f, -0.3f, 0}, {0, -0.5f, 0},  {0, -0.5f, 0},
      {0.15f, -0.3f, 0}, {0, -0.5f, 0}, {0, -0.5f, 0}};
  for (i32 j = 0; j < kJoints; ++j) {
    g_rig.parents[j] = kParents[j];
    g_rig.rest[j] = rest_transform(kTranslations[j]);
    const glm::mat4 local = glm::translate(glm::mat4(1.0f), kTranslations[j]);
    g_rig.models[j] = kParents[j] < 0 ? local : g_rig.models[kParents[j]] * local;
  }
}

struct Pose {
  FbikTransform locals[kJoints];
  glm::mat4 models[kJoints];
};

void reset_test_pose(Pose& pose) {
  for (i32 j = 0; j < kJoints; ++j) {
    pose.locals[j] = g_rig.rest[j];
    pose.models[j] = g_rig.models[j];
  }
}

void fbik_test_solve(Pose& pose, const FbikEffector* effectors, i32 effector_count, const FbikLimit* limits,
                     i32 limit_count, i32 iterations, f32 damping) {
  vn::Array<i32> active(vn::scratch_allocator());
  i32 joints[kMaxEffectors];
  for (i32 i = 0; i < effector_count; ++i) joints[i] = effectors[i].joint;
  discover_joints(g_rig.parents, kJoints, joints, effector_count, false, active);
  std::sort(active.begin(), active.end());
  FbikTransform working[kMaxActive], reference[kMaxActive];
  for (u64 i = 0; i < active.count; ++i) {
    working[i] = pose.locals[active.items[i]];
    reference[i] = g_rig.rest[active.items[i]];
  }
  solve(g_rig.parents, kJoints, active, working, pose.models, reference, effectors, effector_count, limits, limit_count,
        FbikParams{iterations, damping, 0.001f});
  for (u64 i = 0; i < active.count; ++i) pose.locals[active.items[i]] = working[i];
}

FbikEffector effector(i32 joint, glm::vec3 target, glm::quat rot, f32 w_pos, f32 w_rot) {
  return FbikEffector{joint, target, rot, w_pos, w_rot};
}

const glm::quat kIdentity(1.0f, 0.0f, 0.0f, 0.0f);
glm::vec3 position(const Pose& p, i32 joint) { return glm::vec3(p.models[joint][3]); }
bool no_nan(const Pose& p, std::initializer_list<i32> joints) {
  for (i32 j : joints)
    if (quat_has_nan(p.locals[j].rotation)) return false;
  return true;
}
// The signed twist about x of a rotation, degrees.
f32 signed_twist_x(glm::quat q) {
  if (q.w < 0.0f) q = -q;
  return 2.0f * std::atan2(q.x, q.w) * 57.29578f;
}

void solver_mathematics() {
  {
    f32 a[4] = {2, 1, 1, 3}, b[2] = {5, 10}, x[2] = {};
    gauss_solve(a, b, x, 2);
    EXPECT("solve_linear_2x2", skel_approx(x[0], 1.0f) && skel_approx(x[1], 3.0f));
  }
  {
    f32 a[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1}, b[3] = {3, 7, -2}, x[3] = {};
    gauss_solve(a, b, x, 3);
    EXPECT("solve_linear_identity", skel_approx(x[0], 3.0f) && skel_approx(x[1], 7.0f) && skel_approx(x[2], -2.0f));
  }
  {
    // A zero pivot first: only row exchanges reach the answer.
    f32 a[9] = {0, 2, 0, 1, 0, 0, 0, 0, 4}, b[3] = {4, 3, 8}, x[3] = {};
    gauss_solve(a, b, x, 3);
    EXPECT("solve_linear_pivoting", skel_approx(x[0], 3.0f) && skel_approx(x[1], 2.0f) && skel_approx(x[2], 2.0f));
  }
  {
    // A zero pivot past the first column: the exchange picks its row by that column alone, while
    // the rows above hold larger entries elsewhere.
    f32 a[16] = {1, 2, 0, 5, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 1}, b[4] = {27, 2, 3, 4}, x[4] = {};
    gauss_solve(a, b, x, 4);
    EXPECT("solve_linear_pivoting_past_the_first_column",
           skel_approx(x[0], 1.0f) && skel_approx(x[1], 3.0f) && skel_approx(x[2], 2.0f) && skel_approx(x[3], 4.0f));
  }
  {
    // Rows past the system stay untouched: each buffer has one more entry, which must keep its value.
    f32 a[9 + 3] = {2, 1, 0, 1, 3, 1, 0, 1, 4, 5, 5, 5}, b[3] = {3, 5, 5}, x[3 + 1] = {0, 0, 0, 5};
    gauss_solve(a, b, x, 3);
    EXPECT("solve_linear_stays_inside_its_rows", skel_approx(x[0], 1.0f) && skel_approx(x[1], 1.0f) && skel_approx(x[2], 1.0f) &&
                                                     a[9] == 5 && a[10] == 5 && a[11] == 5 && x[3] == 5);
  }
  {
    // The rotation of a matrix by each largest-diagonal branch: the trace, then x, y and z largest,
    // each about an axis whose three components differ so that a swapped entry shows.
    struct Turn {
      const char* what;
      f32 degrees;
      glm::vec3 axis;
    };
    const Turn turns[] = {
        {"a small turn (trace largest)", 40.0f, {1, 2, 3}},
        {"x largest", 170.0f, {1, 0.3f, 0.2f}},
        {"y largest", 170.0f, {0.25f, 1, 0.35f}},
        {"z largest", 170.0f, {0.3f, 0.2f, 1}},
        {"z largest, negative components", 160.0f, {-0.2f, 0.35f, -1}},
        {"a half turn about z, where only z's branch is above 0", 180.0f, {0, 0, 1}},
    };
    for (const Turn& t : turns) {
      const glm::quat want = glm::angleAxis(t.degrees * 0.017453292f, glm::normalize(t.axis));
      const glm::quat got = matrix_to_quat(glm::mat4_cast(want));
      EXPECT(std::string("matrix_to_quat/") + t.what, std::fabs(glm::dot(got, want)) > 0.99999f && quat_is_unit(got));
    }
  }
  glm::vec3 aa = quat_to_scaled_axis(kIdentity);
  EXPECT("quat_to_scaled_axis_identity", skel_approx_vec3(aa, glm::fvec3(0)));
  aa = quat_to_scaled_axis(glm::quat(0.7071068f, 0.0f, 0.7071068f, 0.0f));
  EXPECT("quat_to_scaled_axis_90y",
         skel_approx(aa.x, 0.0f) && skel_approx(aa.y, glm::half_pi<float>(), 1e-3f) && skel_approx(aa.z, 0.0f));
  aa = quat_to_scaled_axis(-glm::quat(0.7071068f, 0.0f, 0.7071068f, 0.0f));
  EXPECT("quat_to_scaled_axis_shorter_arc", skel_approx(aa.y, glm::half_pi<float>(), 1e-3f));
  EXPECT("inert_decay_t0", skel_approx(inertialization_decay(0.0f), 1.0f));
  EXPECT("inert_decay_t1", skel_approx(inertialization_decay(1.0f), 0.0f));
  EXPECT("inert_decay before 0 is 1 and past 1 is 0",
         skel_approx(inertialization_decay(-0.5f), 1.0f) && skel_approx(inertialization_decay(1.5f), 0.0f));
  bool mono = true;
  for (i32 i = 1; i <= 100; ++i) mono = mono && inertialization_decay(i / 100.0f) <= inertialization_decay((i - 1) / 100.0f);
  EXPECT("inert_decay_monotone", mono);
}

void chains_and_discovery() {
  build_test_rig();
  vn::Array<i32> chain(vn::scratch_allocator());
  bool ok = ccd_chain(g_rig.parents, kJoints, 5, 1, chain);
  EXPECT("ccd_chain_found", ok);
  EXPECT("ccd_chain_length", vn::array::size(chain) == 4);
  if (vn::array::size(chain) == 4) {
    EXPECT("ccd_chain_tip", chain[0] == 5);
    EXPECT("ccd_chain_lower", chain[1] == 4);
    EXPECT("ccd_chain_upper", chain[2] == 3);
    EXPECT("ccd_chain_root", chain[3] == 1);
  }
  vn::array::clear(chain);
  ccd_chain(g_rig.parents, kJoints, 5, 1, chain);
  bool no_right = true;
  for (i32 j : chain) no_right = no_right && j != 2 && j != 6 && j != 7 && j != 8;
  EXPECT("ccd_chain_no_right_arm_or_head", no_right);
  vn::array::clear(chain);
  ok = ccd_chain(g_rig.parents, kJoints, 1, 5, chain);
  EXPECT("ccd_chain_not_ancestor", !ok);
  vn::array::clear(chain);
  ok = ccd_chain(g_rig.parents, kJoints, 4, 3, chain);
  EXPECT("ccd_chain_direct_parent_found", ok);
  EXPECT("ccd_chain_direct_parent_length", vn::array::size(chain) == 2);
  {
    // Refused chains: a tip outside the skeleton, a parent index past it, a parent loop that
    // never reaches the root (walked no further than the joint count).
    const i16 broken[4] = {-1, 0, 9, 1};
    const i16 loop[4] = {-1, 3, 1, 2};
    struct Refused {
      const char* what;
      const i16* parents;
      i32 tip, root;
      u64 most;  // joints the chain may hold when refused
    };
    const Refused refused[] = {
        {"ccd_chain_refused/negative tip", g_rig.parents, -1, 0, 0},
        {"ccd_chain_refused/tip past the joints", g_rig.parents, kJoints, 0, 0},
        {"ccd_chain_refused/parent past the joints", broken, 2, 0, 1},
        {"ccd_chain_refused/parent loop", loop, 3, 0, 5},
    };
    for (const Refused& r : refused) {
      vn::array::clear(chain);
      EXPECT(r.what, !ccd_chain(r.parents, r.parents == g_rig.parents ? kJoints : 4, r.tip, r.root, chain) && chain.count <= r.most);
    }
    vn::array::clear(chain);
    EXPECT("ccd_chain_unbroken_part", ccd_chain(broken, 4, 3, 0, chain) && chain.count == 3);
  }

  auto has = [](const vn::Array<i32>& set, i32 j) {
    for (i32 x : set)
      if (x == j) return true;
    return false;
  };
  vn::Array<i32> set(vn::scratch_allocator());
  const i32 hands[2] = {5, 8};
  discover_joints(g_rig.parents, kJoints, hands, 2, false, set);
  std::sort(set.begin(), set.end());
  const bool has_root = has(set, 0), has_spine = has(set, 1), has_lhand = has(set, 5), has_rhand = has(set, 8);
  bool sorted = true;
  for (u64 i = 1; i < set.count; ++i) sorted = sorted && set[i] > set[i - 1];
  EXPECT("fbik_discover_excludes_root", !has_root);
  EXPECT("fbik_discover_has_spine", has_spine);
  EXPECT("fbik_discover_has_lhand", has_lhand);
  EXPECT("fbik_discover_has_rhand", has_rhand);
  EXPECT("fbik_discover_sorted", sorted);
  EXPECT("fbik_discover_both_arms_exactly", set.count == 7);
  const i32 left[1] = {5};
  vn::array::clear(set);
  discover_joints(g_rig.parents, kJoints, left, 1, false, set);
  const bool has_root_excluded = has(set, 0);
  EXPECT("fbik_discover_flag_off_no_root", !has_root_excluded);
  vn::array::clear(set);
  discover_joints(g_rig.parents, kJoints, left, 1, true, set);
  const bool has_root_included = has(set, 0);
  EXPECT("fbik_discover_flag_on_has_root", has_root_included);
  vn::array::clear(set);
  const i32 hand_and_foot[2] = {5, 11};
  discover_joints(g_rig.parents, kJoints, hand_and_foot, 2, false, set);
  EXPECT("fbik_common_ancestor_of_hand_and_foot_is_the_root", common_ancestor(g_rig.parents, kJoints, set) == 0);
  vn::array::clear(set);
  discover_joints(g_rig.parents, kJoints, hands, 2, false, set);
  EXPECT("fbik_common_ancestor_of_both_hands_is_the_spine", common_ancestor(g_rig.parents, kJoints, set) == 1);
  vn::array::clear(set);
  vn::array::push(set, 4);
  EXPECT("fbik_common_ancestor_of_one_joint_is_itself", common_ancestor(g_rig.parents, kJoints, set) == 4);
  {
    // Two roots: chains under each share no ancestor, not even the first root.
    const i16 forest[5] = {skeletal::kNoParent, 0, 1, skeletal::kNoParent, 3};
    vn::array::clear(set);
    for (i32 j : {2, 1, 0, 4, 3}) vn::array::push(set, j);
    const i32 apart = common_ancestor(forest, 5, set);
    vn::array::clear(set);
    for (i32 j : {2, 1}) vn::array::push(set, j);
    EXPECT("fbik_common_ancestor_of_chains_under_two_roots_is_none", apart == -1 && common_ancestor(forest, 5, set) == 1);
  }
  {
    // Forward kinematics writes the listed joints only: a joint left past the list's end keeps its matrix.
    vn::Array<i32> listed(vn::scratch_allocator());
    for (i32 j : {3, 4, 9}) vn::array::push(listed, j);
    vn::array::pop(listed);
    FbikTransform working[3] = {rest_transform({-0.3f, 0.3f, 0}), rest_transform({-0.5f, 0, 0}), rest_transform({0, -2, 0})};
    glm::mat4 models[kJoints];
    for (i32 j = 0; j < kJoints; ++j) models[j] = g_rig.models[j];
    const glm::mat4 marker = glm::scale(glm::mat4(1.0f), glm::vec3(7.0f));
    models[9] = marker;
    update_models(g_rig.parents, listed, working, models);
    EXPECT("fbik_update_models_listed_joints_only",
           models[9] == marker && skel_approx_vec3(glm::vec3(models[4][3]), glm::vec3(g_rig.models[4][3])));
  }
}

void full_body_ik() {
  build_test_rig();
  Pose pose;
  {
    reset_test_pose(pose);
    const FbikEffector e = effector(5, {-1, 1, 0.3f}, kIdentity, 1, 0);
    fbik_test_solve(pose, &e, 1, nullptr, 0, 20, 0.5f);
    const f32 err = glm::length(position(pose, 5) - glm::vec3(-1, 1, 0.3f));
    EXPECT("fbik_single_reachable", err < 0.05f);
  }
  {
    Pose a, b;
    reset_test_pose(a);
    reset_test_pose(b);
    const FbikEffector ea = effector(5, {-1, 1, 0.3f}, kIdentity, 1, 0), eb = ea;
    fbik_test_solve(a, &ea, 1, nullptr, 0, 20, 0.5f);
    fbik_test_solve(b, &eb, 1, nullptr, 0, 20, 0.5f);
    const glm::vec3 hand_a = position(a, 5), hand_b = position(b, 5);
    EXPECT("fbik_deterministic", glm::length(hand_a - hand_b) < 1e-5f);
  }
  {
    reset_test_pose(pose);
    FbikEffector e = effector(5, {-1, 1, 0.3f}, kIdentity, 1, 0);
    fbik_test_solve(pose, &e, 1, nullptr, 0, 20, 0.5f);
    const glm::vec3 hand_once = position(pose, 5);
    FbikEffector again = e;
    again.target = {-1, 1, 0.3f};
    fbik_test_solve(pose, &again, 1, nullptr, 0, 20, 0.5f);
    const glm::vec3 hand_twice = position(pose, 5);
    EXPECT("fbik_stable_resolve", glm::length(hand_once - hand_twice) < 0.02f);
  }
  {
    reset_test_pose(pose);
    const FbikEffector e = effector(5, {-10, 0, 0}, kIdentity, 1, 0);
    fbik_test_solve(pose, &e, 1, nullptr, 0, 200, 0.5f);
    const f32 hand_x = position(pose, 5).x, root_x = position(pose, 0).x;
    EXPECT("fbik_unreachable_no_nan", no_nan(pose, {3, 4, 5}));
    EXPECT("fbik_unreachable_toward_target", hand_x < root_x);
  }
  {
    reset_test_pose(pose);
    const FbikEffector e[2] = {effector(5, {-0.5f, 0.8f, 1}, kIdentity, 1, 0), effector(8, {0.5f, 0.8f, 1}, kIdentity, 1, 0)};
    const glm::quat before = pose.locals[1].rotation;
    fbik_test_solve(pose, e, 2, nullptr, 0, 20, 0.5f);
    const f32 spine_change = glm::dot(before, pose.locals[1].rotation);
    EXPECT("fbik_two_eff_spine_moved", spine_change < 0.9999f);
  }
  {
    reset_test_pose(pose);
    const FbikEffector e[2] = {effector(5, {-1.3f, 0.8f, 2}, kIdentity, 1, 0), effector(8, {1.3f, 0.8f, -2}, kIdentity, 1, 0)};
    const f32 before = glm::length(position(pose, 5) - e[0].target) + glm::length(position(pose, 8) - e[1].target);
    fbik_test_solve(pose, e, 2, nullptr, 0, 20, 0.5f);
    const f32 after = glm::length(position(pose, 5) - e[0].target) + glm::length(position(pose, 8) - e[1].target);
    EXPECT("fbik_conflict_no_nan", no_nan(pose, {1, 3, 6}));
    EXPECT("fbik_conflict_error_reduced", after < before);
  }
  {
    reset_test_pose(pose);
    const glm::vec3 start = position(pose, 2);
    const FbikEffector e = effector(2, {0, 0, 0}, glm::quat(0.7071068f, 0.0f, 0.7071068f, 0.0f), 0, 1);
    fbik_test_solve(pose, &e, 1, nullptr, 0, 20, 0.5f);
    const f32 head_rot_change = glm::dot(kIdentity, pose.locals[2].rotation);
    const f32 pos_drift = glm::length(position(pose, 2) - start);
    EXPECT("fbik_rot_only_head_moved", head_rot_change < 0.999f);
    EXPECT("fbik_rot_only_no_pos_drift", pos_drift < 0.2f);
  }
  {
    reset_test_pose(pose);
    const FbikEffector e[2] = {effector(5, {-0.5f, 1.5f, 0.5f}, kIdentity, 1, 0), effector(8, {2, 0.8f, 0.5f}, kIdentity, 0.1f, 0)};
    fbik_test_solve(pose, e, 2, nullptr, 0, 20, 0.5f);
    const f32 err0 = glm::length(position(pose, 5) - e[0].target), err1 = glm::length(position(pose, 8) - e[1].target);
    EXPECT("fbik_weight_priority", err0 < err1);
  }
  {
    reset_test_pose(pose);
    const FbikEffector e = effector(5, {-1.3f, 0.8f, 0}, kIdentity, 1, 0);
    fbik_test_solve(pose, &e, 1, nullptr, 0, 8, 1.0f);
    f32 max_rot_change = 0.0f;
    for (i32 j = 0; j < kJoints; ++j)
      max_rot_change = std::max(max_rot_change, 1.0f - std::fabs(glm::dot(g_rig.rest[j].rotation, pose.locals[j].rotation)));
    EXPECT("fbik_identity_no_drift", max_rot_change < 0.01f);
  }
  {
    reset_test_pose(pose);
    const FbikEffector e = effector(5, {-3, 0.8f, 0}, kIdentity, 1, 0);
    fbik_test_solve(pose, &e, 1, nullptr, 0, 20, 1.0f);
    const bool unit_q = quat_is_unit(pose.locals[3].rotation) && quat_is_unit(pose.locals[4].rotation);
    EXPECT("fbik_damping_no_nan", no_nan(pose, {3, 4}));
    EXPECT("fbik_damping_unit_quats", unit_q);
  }
  {
    reset_test_pose(pose);
    const FbikEffector e = effector(5, {-0.3f, 0.3f, -1}, kIdentity, 1, 0);
    const FbikLimit hinge{4, kHinge, kAxisX, glm::vec3(0.0f), 0.0f, 150.0f, 0.0f, 0.0f, 0.0f};
    fbik_test_solve(pose, &e, 1, &hinge, 1, 20, 0.5f);
    const glm::quat q = pose.locals[4].rotation;
    const f32 length = std::sqrt(q.w * q.w + q.x * q.x);
    const f32 w = length > 0.0f ? q.w / length : 1.0f;
    const f32 angle = 2.0f * std::acos(std::min(std::fabs(w), 1.0f)) * 57.29578f;
    EXPECT("fbik_limit_hinge_in_range", angle <= 151.0f);
    const f32 signed_angle = signed_twist_x(q);
    EXPECT("fbik_limit_hinge_signed_in_range", signed_angle >= -1.0f && signed_angle <= 151.0f);
    EXPECT("fbik_limit_hinge_no_swing", std::fabs(q.y) < 1e-4f && std::fabs(q.z) < 1e-4f);

    // A twist of -30 degrees against a minimum of 0 ends at 0, not at its unsigned size.
    FbikTransform working = rest_transform({-0.5f, 0, 0});
    working.rotation = glm::angleAxis(-30.0f * 0.017453292f, glm::vec3(1, 0, 0));
    apply_limit(working, rest_transform({-0.5f, 0, 0}), hinge);
    const f32 clamped = signed_twist_x(working.rotation);
    EXPECT("fbik_limit_hinge_negative_twist_clamped", clamped >= -0.5f && clamped <= 0.5f);
    working.rotation = glm::angleAxis(170.0f * 0.017453292f, glm::vec3(1, 0, 0));
    apply_limit(working, rest_transform({-0.5f, 0, 0}), hinge);
    EXPECT("fbik_limit_hinge_clamped_at_max", skel_approx(signed_twist_x(working.rotation), 150.0f, 0.05f));
  }
  {
    reset_test_pose(pose);
    const FbikEffector e = effector(5, {-0.5f, 0.8f, 1}, kIdentity, 1, 0);
    const FbikLimit locked{1, kLocked, kAxisX, glm::vec3(0.0f), 0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    const glm::quat before = pose.locals[1].rotation;
    fbik_test_solve(pose, &e, 1, &locked, 1, 20, 0.5f);
    const f32 spine_change = glm::dot(before, pose.locals[1].rotation);
    EXPECT("fbik_limit_locked_no_rotate", spine_change > 0.9999f);
  }
  {
    // Hinges about each kind of axis: a turn inside the range is kept, one past it stops at the
    // bound, and the result turns about the axis alone. A zero custom axis stands for x; a
    // custom axis of any length is made unit.
    struct HingeRow {
      const char* what;
      u8 axis;
      glm::vec3 vector, turn_axis;
      f32 degrees, want;
    };
    const glm::vec3 x(1, 0, 0), y(0, 1, 0), z(0, 0, 1);
    const HingeRow hinges[] = {
        {"z, inside", kAxisZ, {}, z, 30, 30},        {"z, past the top", kAxisZ, {}, z, 60, 45},
        {"y, past the bottom", kAxisY, {}, y, -70, -20}, {"zero custom axis is x", kAxisVector, {0, 0, 0}, x, 30, 30},
        {"zero custom axis, past the top", kAxisVector, {0, 0, 0}, x, 60, 45},
        {"custom axis of length 3 along z", kAxisVector, {0, 0, 3}, z, -30, -20},
        {"custom axis (0, 3, 4)", kAxisVector, {0, 3, 4}, {0, 0.6f, 0.8f}, 40, 40},
    };
    for (const HingeRow& h : hinges) {
      const FbikLimit limit{4, kHinge, h.axis, h.vector, -20.0f, 45.0f, 0.0f, 0.0f, 0.0f};
      FbikTransform working = rest_transform({-0.5f, 0, 0});
      working.rotation = glm::angleAxis(h.degrees * 0.017453292f, h.turn_axis);
      apply_limit(working, rest_transform({-0.5f, 0, 0}), limit);
      const glm::quat want = glm::angleAxis(h.want * 0.017453292f, h.turn_axis);
      EXPECT(std::string("fbik_limit_hinge_axes/") + h.what, std::fabs(glm::dot(working.rotation, want)) > 0.99999f);
    }
  }
  {
    // A stiffness alone pulls a turn back towards the reference along the shorter arc, whichever
    // sign the reference is stored with: 40 degrees about z with a stiffness of 0.25 ends at 30,
    // at unit length.
    for (const f32 sign : {1.0f, -1.0f}) {
      const FbikLimit stiff{4, 7, kAxisX, glm::vec3(0.0f), 0.0f, 0.0f, 0.0f, 0.0f, 0.25f};  // kind 7: no bound of its own
      FbikTransform working = rest_transform({-0.5f, 0, 0}), reference = rest_transform({-0.5f, 0, 0});
      working.rotation = glm::angleAxis(40.0f * 0.017453292f, glm::vec3(0, 0, 1));
      reference.rotation = glm::quat(sign, 0, 0, 0);
      apply_limit(working, reference, stiff);
      EXPECT(std::string("fbik_limit_stiffness/a quarter of the way back to a reference stored as ") + (sign > 0 ? "1" : "-1"),
             quat_is_unit(working.rotation) &&
                 std::fabs(glm::dot(glm::normalize(working.rotation), glm::angleAxis(30.0f * 0.017453292f, glm::vec3(0, 0, 1)))) > 0.99999f);
    }
  }
  {
    // An active joint outside the skeleton's joints refuses the solve and leaves the working set.
    reset_test_pose(pose);
    vn::Array<i32> active(vn::scratch_allocator());
    for (i32 j : {1, 3, 4, 5}) vn::array::push(active, j);
    FbikTransform working[4], reference[4];
    for (i32 i = 0; i < 4; ++i) working[i] = reference[i] = g_rig.rest[active.items[i]];
    const FbikEffector e = effector(4, {-0.6f, 1.4f, 0.4f}, kIdentity, 1, 0);
    solve(g_rig.parents, 5, active, working, pose.models, reference, &e, 1, nullptr, 0, FbikParams{20, 0.5f, 0.001f});
    bool kept = true;
    for (i32 i = 0; i < 4; ++i) kept = kept && working[i].rotation == kIdentity;
    EXPECT("fbik_active_joint_past_the_skeleton_refused", kept);
  }
  {
    // A solve reads nothing a solve before it left behind, and stops once within its threshold:
    // the same case after two different ones, given 60 and then 300 iterations, ends bit for bit
    // the same, for two effectors (each one's rows zero off its chain) and for a rotation goal
    // alone (no position rows).
    struct Again {
      const char* what;
      FbikEffector e[2];
      i32 count;
    };
    const Again cases[] = {
        {"two hands", {effector(5, {-0.9f, 0.9f, 0.5f}, kIdentity, 1, 0), effector(8, {0.8f, 1.1f, 0.4f}, kIdentity, 1, 0)}, 2},
        {"a head rotation only", {effector(2, {0, 0, 0}, glm::quat(0.7071068f, 0.0f, 0.7071068f, 0.0f), 0, 1), {}}, 1},
    };
    const FbikEffector before[2] = {effector(5, {-3, 2, 1}, glm::angleAxis(1.0f, glm::vec3(1, 0, 0)), 1, 0.5f),
                                    effector(8, {2, -1, -3}, glm::angleAxis(-2.0f, glm::vec3(0, 0, 1)), 0.7f, 1)};
    for (const Again& c : cases) {
      Pose out[2];
      for (i32 k = 0; k < 2; ++k) {
        Pose other;
        reset_test_pose(other);
        fbik_test_solve(other, &before[k], 1, nullptr, 0, 3, 0.5f);
        reset_test_pose(out[k]);
        fbik_test_solve(out[k], c.e, c.count, nullptr, 0, k == 0 ? 60 : 300, 0.5f);
      }
      bool same = true;
      for (i32 j = 0; j < kJoints; ++j) same = same && memcmp(&out[0].locals[j].rotation, &out[1].locals[j].rotation, sizeof(glm::quat)) == 0;
      f32 miss = 0.0f;
      for (i32 i = 0; i < c.count; ++i)
        if (c.e[i].weight_pos > 0.0f) miss = std::max(miss, glm::length(position(out[0], c.e[i].joint) - c.e[i].target));
      EXPECT(std::string("fbik_solve_stops_at_its_threshold_and_ignores_earlier_solves/") + c.what, same && miss < 0.01f);
    }
  }
  {
    // One iteration is the damped least-squares step worked out here densely: every row of J (a
    // position row per axis, w_pos (axis x (tip - joint)); a rotation row, w_rot axis, each joint
    // axis made unit) against every active joint, A = J Jt + damping^2 I, delta = Jt A^-1 e.
    // Rows of a rotation goal before a position goal and after one, both rows on one hand, and a
    // forearm scaled (2, 0.5, 1.5) under its hand; the targets lie off every plane, so each
    // joint's step has all three parts.
    struct Step {
      const char* what;
      FbikEffector e[2];
      i32 count;
      glm::vec3 forearm_scale;
    };
    const glm::quat turn = glm::angleAxis(0.6f, glm::normalize(glm::vec3(1, 2, -1)));
    const Step steps[] = {
        {"a rotation goal before a position goal",
         {effector(5, {0, 0, 0}, turn, 0, 0.8f), effector(8, {0.8f, 1.1f, 0.4f}, kIdentity, 1, 0)}, 2, glm::vec3(1.0f)},
        {"a position goal on one hand, then both goals on the other",
         {effector(8, {0.8f, 1.1f, 0.4f}, kIdentity, 1, 0), effector(5, {-0.9f, 0.9f, 0.5f}, turn, 1, 0.5f)}, 2, glm::vec3(1.0f)},
        {"a position and a rotation goal on one hand", {effector(5, {-0.9f, 0.9f, 0.5f}, turn, 1, 0.5f), {}}, 1, glm::vec3(1.0f)},
        {"a hand under a forearm of scale (2, 0.5, 1.5)", {effector(5, {-0.9f, 0.9f, 0.5f}, kIdentity, 1, 0), {}}, 1,
         glm::vec3(2.0f, 0.5f, 1.5f)},
    };
    const f32 damping = 0.5f;
    for (const Step& c : steps) {
      Pose pose;
      reset_test_pose(pose);
      pose.locals[4].scale = c.forearm_scale;
      for (i32 j = 0; j < kJoints; ++j) {
        const FbikTransform& t = pose.locals[j];
        const glm::mat4 local = glm::scale(glm::translate(glm::mat4(1.0f), t.translation) * glm::mat4_cast(t.rotation), t.scale);
        pose.models[j] = g_rig.parents[j] < 0 ? local : pose.models[g_rig.parents[j]] * local;
      }
      vn::Array<i32> active(vn::scratch_allocator());
      i32 joints[2] = {c.e[0].joint, c.e[1].joint};
      discover_joints(g_rig.parents, kJoints, joints, c.count, false, active);
      std::sort(active.begin(), active.end());
      const i32 n = (i32)active.count;
      std::vector<std::vector<f32>> J;
      std::vector<f32> e;
      for (i32 i = 0; i < c.count; ++i) {
        const FbikEffector& f = c.e[i];
        const glm::mat4& M = pose.models[f.joint];
        auto rows = [&](f32 w, bool rotation, glm::vec3 residual) {
          for (i32 k = 0; k < 3; ++k) {
            std::vector<f32> row((size_t)(3 * n), 0.0f);
            for (i32 l = 0; l < n; ++l) {
              bool moves = false;
              for (i32 a = f.joint; a >= 0; a = g_rig.parents[a]) moves = moves || a == active.items[l];
              if (!moves) continue;
              const glm::mat4& L = pose.models[active.items[l]];
              for (i32 axis = 0; axis < 3; ++axis) {
                const glm::vec3 u = glm::normalize(glm::vec3(L[axis]));
                row[(size_t)(3 * l + axis)] = w * (rotation ? u : glm::cross(u, glm::vec3(M[3]) - glm::vec3(L[3])))[k];
              }
            }
            J.push_back(row);
            e.push_back(residual[k]);
          }
        };
        if (f.weight_pos > 0.0f) rows(f.weight_pos, false, f.weight_pos * (f.target - glm::vec3(M[3])));
        if (f.weight_rot > 0.0f) {
          const glm::quat now = matrix_to_quat(M);
          rows(f.weight_rot, true, f.weight_rot * quat_to_scaled_axis(f.rotation * (glm::conjugate(now) / glm::dot(now, now))));
        }
      }
      const i32 m = (i32)e.size();
      std::vector<f32> A((size_t)(m * m)), y((size_t)m);
      for (i32 a = 0; a < m; ++a)
        for (i32 b = 0; b < m; ++b) {
          f32 sum = a == b ? damping * damping : 0.0f;
          for (i32 k = 0; k < 3 * n; ++k) sum += J[(size_t)a][(size_t)k] * J[(size_t)b][(size_t)k];
          A[(size_t)(a * m + b)] = sum;
        }
      gauss_solve(A.data(), e.data(), y.data(), m);
      std::vector<glm::quat> want((size_t)n);
      for (i32 l = 0; l < n; ++l) {
        glm::vec3 v(0.0f);
        for (i32 axis = 0; axis < 3; ++axis)
          for (i32 a = 0; a < m; ++a) v[axis] += J[(size_t)a][(size_t)(3 * l + axis)] * y[(size_t)a];
        const f32 angle = glm::length(v);
        want[(size_t)l] = angle < 1e-7f ? kIdentity : glm::angleAxis(angle, v / angle);
      }
      fbik_test_solve(pose, c.e, c.count, nullptr, 0, 1, damping);
      f32 worst = 1.0f;
      for (i32 l = 0; l < n; ++l) worst = std::min(worst, std::fabs(glm::dot(pose.locals[active.items[l]].rotation, want[(size_t)l])));
      EXPECT(std::string("fbik_one_iteration_is_the_damped_least_squares_step/") + c.what + " (" + std::to_string(n) + " joints, worst dot " +
                 std::to_string(worst) + ")",
             n >= 4 && worst > 0.9999999f);
    }
  }
  {
    // Cone-twist: a 90-degree swing about z against a 30-degree limit is brought to 30.
    FbikTransform working = rest_transform({0, 0.5f, 0});
    working.rotation = glm::angleAxis(90.0f * 0.017453292f, glm::vec3(0, 0, 1));
    const FbikLimit cone = limit_from_fields(1, core::id32("cone_twist"), core::id32("x"), {1, 0, 0}, -45, 45, 30, 45, 0);
    apply_limit(working, rest_transform({0, 0.5f, 0}), cone);
    const f32 swing = 2.0f * std::acos(std::min(std::fabs(working.rotation.w), 1.0f)) * 57.29578f;
    EXPECT("fbik_limit_cone_swing_clamped", skel_approx(swing, 30.0f, 0.05f));
  }
  {
    // A half turn about an axis square to the limit's twist axis holds no twist at all (its twist
    // part is the zero quaternion): the twist reads as none, never as NaN.
    struct HalfTurn {
      const char* what;
      FbikLimit limit;
      glm::vec3 turn_axis;
      glm::quat want;
    };
    const HalfTurn rows[] = {
        {"hinge about x, half turn about y", FbikLimit{4, kHinge, kAxisX, glm::vec3(0.0f), -20.0f, 45.0f, 0.0f, 0.0f, 0.0f},
         {0, 1, 0}, kIdentity},
        {"cone twist, half turn about x, swing brought to 30",
         limit_from_fields(1, core::id32("cone_twist"), core::id32("x"), {1, 0, 0}, -45, 45, 30, 45, 0), {1, 0, 0},
         glm::angleAxis(30.0f * 0.017453292f, glm::vec3(1, 0, 0))},
    };
    for (const HalfTurn& h : rows) {
      FbikTransform working = rest_transform({0, 0.5f, 0});
      working.rotation = glm::angleAxis(3.14159265f, h.turn_axis);
      working.rotation.w = 0.0f;  // exactly a half turn
      apply_limit(working, rest_transform({0, 0.5f, 0}), h.limit);
      const glm::quat q = working.rotation;
      const bool finite_q = std::isfinite(q.w) && std::isfinite(q.x) && std::isfinite(q.y) && std::isfinite(q.z);
      EXPECT(std::string("fbik_limit_half_turn_without_twist/") + h.what,
             finite_q && std::fabs(glm::dot(q, h.want)) > 0.9999f);
    }
  }
}

void inertialization() {
  Inertialization state;
  state.offset = {1, 0, 0};
  state.duration = 1.0f;
  state.active = true;
  glm::vec3 pos(0.0f);
  glm::quat rot = kIdentity;
  inertialization_apply(state, 0.0f, pos, rot);
  EXPECT("inert_pos_at_t0", skel_approx(pos.x, 1.0f, 0.05f));
  pos = glm::vec3(0.0f);
  rot = kIdentity;
  inertialization_apply(state, 0.5f, pos, rot);
  EXPECT("inert_pos_at_t05_less", pos.x < 0.9f && pos.x > 0.01f);
  pos = glm::vec3(0.0f);
  rot = kIdentity;
  inertialization_apply(state, 1.0f, pos, rot);
  EXPECT("inert_pos_at_t1_zero", skel_approx(pos.x, 0.0f, 0.01f));
  EXPECT("inert_inactive_after", !state.active);

  Inertialization turn;
  turn.rotation_offset = glm::quat(0.7071068f, 0.0f, 0.7071068f, 0.0f);
  turn.duration = 1.0f;
  turn.active = true;
  pos = glm::vec3(0.0f);
  rot = kIdentity;
  inertialization_apply(turn, 0.0f, pos, rot);
  const f32 angle0 = 2.0f * std::acos(std::min(std::fabs(rot.w), 1.0f)) * 57.29578f;
  pos = glm::vec3(0.0f);
  rot = kIdentity;
  inertialization_apply(turn, 1.0f, pos, rot);
  const f32 angle1 = 2.0f * std::acos(std::min(std::fabs(rot.w), 1.0f)) * 57.29578f;
  EXPECT("inert_rot_at_t0_nonzero", angle0 > 1.0f);
  EXPECT("inert_rot_at_t1_identity", angle1 < 1.0f);

  // The offset's sign does not matter: -q turns as q does, half way the same 45 degrees.
  Inertialization plus, minus;
  plus.rotation_offset = glm::quat(0.7071068f, 0.0f, 0.7071068f, 0.0f);
  minus.rotation_offset = -plus.rotation_offset;
  plus.duration = minus.duration = 2.0f;
  plus.active = minus.active = true;
  glm::quat rp = kIdentity, rm = kIdentity;
  inertialization_apply(plus, 1.0f, pos, rp);
  inertialization_apply(minus, 1.0f, pos, rm);
  EXPECT("inert_rot_negated_offset_same_turn", std::fabs(std::fabs(glm::dot(rp, rm)) - 1.0f) < 1e-4f &&
                                                   skel_approx(2.0f * std::acos(std::min(std::fabs(rm.w), 1.0f)) * 57.29578f, 45.0f, 0.1f));

  // A fade not running leaves the pose alone; one of no duration ends at once, adding nothing.
  Inertialization idle;
  idle.offset = {1, 2, 3};
  idle.rotation_offset = plus.rotation_offset;
  idle.duration = 1.0f;
  Inertialization instant = idle;
  instant.active = true;
  instant.duration = 0.0f;
  for (Inertialization* s : {&idle, &instant}) {
    pos = glm::vec3(5.0f);
    rot = kIdentity;
    inertialization_apply(*s, 0.0f, pos, rot);
    EXPECT(s == &idle ? "inert_idle_adds_nothing" : "inert_zero_duration_ends_at_once",
           pos == glm::vec3(5.0f) && rot == kIdentity && !s->active && (s == &idle ? s->elapsed == 0.0f : true));
  }
}

// A rotation multiplied onto a joint of two blocks of locals: joints 0 to 7 take it, one
// outside is refused with a line and writes nothing.
void joint_rotations() {
  skeletal::SoaTransform locals[2];
  for (skeletal::SoaTransform& b : locals)
    for (i32 lane = 0; lane < 4; ++lane) skeletal::soa_set(b, lane, skeletal::Transform{});
  const glm::quat turn = glm::angleAxis(0.5f, glm::vec3(0, 1, 0));
  EXPECT("joint_rotation_last_joint", vorn::world::skeleton::multiply_joint_rotation(7, turn, locals, 2) &&
                                          std::fabs(glm::dot(skeletal::soa_get(locals[1], 3).rotation, turn)) > 0.9999f);
  // A rotation of zero length multiplies as the identity.
  EXPECT("joint_rotation_zero_quaternion_keeps_the_turn",
         vorn::world::skeleton::multiply_joint_rotation(7, glm::quat(0, 0, 0, 0), locals, 2) &&
             std::fabs(glm::dot(skeletal::soa_get(locals[1], 3).rotation, turn)) > 0.9999f);
  for (i32 joint : {-1, 8}) {
    test::LogCapture log(spdlog::level::err);
    const bool refused = !vorn::world::skeleton::multiply_joint_rotation(joint, turn, locals, 2);
    bool untouched = true;
    for (i32 j = 0; j < 7; ++j) untouched = untouched && skeletal::soa_get(locals[j / 4], j % 4).rotation == kIdentity;
    EXPECT(std::string("joint_rotation_refused/joint ") + std::to_string(joint), refused && untouched && log.has("joint index out of bound"));
  }
}

// The full-body IK's write of one joint's rotation: joints 0 to 7 of two blocks take it, one
// outside is refused with a line and writes nothing.
void fbik_joint_writes() {
  skeletal::SoaTransform locals[2];
  for (skeletal::SoaTransform& b : locals)
    for (i32 lane = 0; lane < 4; ++lane) skeletal::soa_set(b, lane, skeletal::Transform{});
  const glm::quat turn = glm::angleAxis(0.5f, glm::vec3(0, 1, 0));
  EXPECT("fbik_joint_write_last_joint",
         set_joint_rotation(7, turn, locals, 2) && std::fabs(glm::dot(skeletal::soa_get(locals[1], 3).rotation, turn)) > 0.9999f);
  for (i32 joint : {-1, 8}) {
    test::LogCapture log(spdlog::level::err);
    const bool refused = !set_joint_rotation(joint, turn, locals, 2);
    bool untouched = true;
    for (i32 j = 0; j < 7; ++j) untouched = untouched && skeletal::soa_get(locals[j / 4], j % 4).rotation == kIdentity;
    EXPECT(std::string("fbik_joint_write_refused/joint ") + std::to_string(joint),
           refused && untouched && log.has("joint index out of bound"));
  }
}

void skeleton_case() {
  solver_mathematics();
  chains_and_discovery();
  full_body_ik();
  inertialization();
  joint_rotations();
  fbik_joint_writes();
}

void register_world_skeleton() {
  vorn::test::register_test("world.skeleton", "skeleton", skeleton_case);
}
VORN_TEST_REGISTRAR(register_world_skeleton);

}}  // namespace VORN_UNIT

}  // namespace vorn::world::skeleton_test
