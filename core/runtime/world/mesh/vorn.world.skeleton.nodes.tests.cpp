// Suite "world.skeleton.nodes": the skeleton system on a recording renderer. The CCD node's
// chains, iteration rules, twists and falloff; the aim and two-bone jobs' refusal rules and
// nodes; the constraint gizmos and bones read back from a context's line streams; the modifier's
// records, accessors and drawing through a world, and its skeleton field read by live handle
// before asset id; and the full-body IK node's write-back and its fade state across node
// lifetimes.

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <glm/gtc/constants.hpp>

#include "core/runtime/render/vorn.draw.testing.h"
#include "core/runtime/render/vorn.render.skeleton.testing.h"
#include "core/runtime/test/vorn.test.h"
#include "core/runtime/test/vorn.test.support.h"
#include "core/runtime/world/mesh/vorn.world.fbik.h"
#include "core/runtime/world/mesh/vorn.world.fbik.internal.h"
#include "core/runtime/world/mesh/vorn.world.skeleton.internal.h"
#include "core/runtime/world/vorn.world.tests.h"

namespace vorn::world::skeleton_nodes_test {

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("world.skeleton.nodes");

using namespace vorn::render;
using render::test::sk_id;
using render::test::xf;
using test_support::ScopedUniverse;
using vorn::test::LogCapture;
namespace sk = vorn::world::skeleton;
namespace ski = vorn::world::skeleton::internal;

const glm::quat kIdentity(1.0f, 0.0f, 0.0f, 0.0f);

bool near(f32 a, f32 b, f32 eps = 1e-4f) { return std::fabs(a - b) <= eps; }
bool near3(const glm::vec3& a, const glm::vec3& b, f32 eps = 1e-4f) { return glm::length(a - b) <= eps; }

// Joints "j0", "j1", ... with the given parents and translations, identity rotations.
skeletal::RawSkeleton raw_of(const std::vector<i32>& parents, const std::vector<glm::vec3>& at) {
  skeletal::RawSkeleton raw;
  for (size_t j = 0; j < parents.size(); ++j) raw.joints.push_back({"j" + std::to_string(j), parents[j], xf(at[j])});
  return raw;
}

// The branching skeleton of the chain cases: (-1, 0, 1, 1, 3, 4, 1, 6), each joint one along x.
skeletal::RawSkeleton branching() {
  return raw_of({-1, 0, 1, 1, 3, 4, 1, 6}, std::vector<glm::vec3>(8, glm::vec3(1, 0, 0)));
}
// A straight arm along x: j0 at the origin, j1 at 1, j2 at 2.
skeletal::RawSkeleton arm() { return raw_of({-1, 0, 1}, {{0, 0, 0}, {1, 0, 0}, {1, 0, 0}}); }
// The humanoid of 15 joints the full-body suites use.
skeletal::RawSkeleton humanoid() {
  return raw_of({-1, 0, 1, 1, 3, 4, 1, 6, 7, 0, 9, 10, 0, 12, 13},
                {{0, 0, 0}, {0, 0.5f, 0}, {0, 0.5f, 0}, {-0.3f, 0.3f, 0}, {-0.5f, 0, 0}, {-0.5f, 0, 0}, {0.3f, 0.3f, 0},
                 {0.5f, 0, 0}, {0.5f, 0, 0}, {-0.15f, -0.3f, 0}, {0, -0.5f, 0}, {0, -0.5f, 0}, {0.15f, -0.3f, 0},
                 {0, -0.5f, 0}, {0, -0.5f, 0}});
}

// Assets, a recording renderer, a universe, and the skeleton system's node kinds.
struct Stage : render::test::SkeletalAssets {
  render::test::RecordingRenderer renderer{false};
  ScopedUniverse scope;
  std::vector<PoseGraph> graphs;

  Stage() {
    sk::register_pose_nodes();
    ski::reset_warnings();
  }
  ~Stage() {
    for (PoseGraph g : graphs) pose_graph_destroy(g);
  }
  Skeleton skeleton(const char* asset, const skeletal::RawSkeleton& raw) {
    return load(kSkeletonAssetType, asset, render::test::skeleton_bytes(raw));
  }
  Pose pose_of(Skeleton s) {
    Pose p = pose_create();
    pose_set_skeleton(p, s);
    return p;
  }
  // A graph of one node of `kind` on `s`; the node's handle.
  PoseNode node(Skeleton s, ID32 kind, PoseGraph* graph = nullptr) {
    PoseGraph g = pose_graph_create(s);
    graphs.push_back(g);
    PoseNode n = pose_node_create(kind);
    pose_graph_node_add(g, n);
    if (graph) *graph = g;
    return n;
  }
  static blocks::BlockInstance row(PoseNode n) { return blocks::get_instance_at(pose_node_block(n), 0); }
  static void params(PoseNode n, const std::string& vn) {
    blocks::parse_fields_vn_text(pose_node_block(n), row(n), vn.data(), vn.size());
  }
  static std::string input(Pose p) { return "input_pose = " + std::to_string(p) + " "; }
};

bool same_locals(Pose a, Pose b) {
  const PoseData *x = pose_data(a), *y = pose_data(b);
  return x && y && x->locals.count == y->locals.count &&
         memcmp((const void*)x->locals.items, (const void*)y->locals.items, x->locals.count * sizeof(skeletal::SoaTransform)) == 0;
}

// How many times `part` stands in `text` (a log's lines: the same line logged again merges into
// one entry of the engine's message counter, so cases count the captured text).
i32 occurrences(const std::string& text, const std::string& part) {
  i32 n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

glm::quat local_rotation(Pose p, i32 joint) { return skeletal::soa_get(pose_data(p)->locals[joint / 4], joint % 4).rotation; }
glm::vec3 model_position(Pose p, i32 joint) { return glm::vec3(pose_data(p)->models[joint][3]); }

// Turns one joint of a pose and recomputes its models.
void turn(Pose p, i32 joint, const glm::quat& q) {
  PoseData* d = pose_edit(p);
  skeletal::Transform t = skeletal::soa_get(d->locals[joint / 4], joint % 4);
  t.rotation = q;
  skeletal::soa_set(d->locals[joint / 4], joint % 4, t);
  pose_set_locals(p, d->locals.items, d->locals.count);
}

// --- CCD -----------------------------------------------------------------------------------

// One iteration of the chain from `base` to `tip` towards `target`.
ski::CcdSettings one_step(i32 base, i32 tip, glm::vec3 target, f32 weight = 1.0f, f64 falloff = 0.0) {
  ski::CcdSettings s;
  s.base = base;
  s.tip = tip;
  s.target = target;
  s.min_iterations = 0;
  s.max_iterations = 1;
  s.weight = weight;
  s.falloff_exponent = falloff;
  return s;
}

void ccd_case() {
  Stage st;
  Skeleton skel = st.skeleton("test: skeleton/branching", branching());
  const skeletal::Skeleton* k = skeleton_get(skel);
  vn::Array<i32> chain(vn::scratch_allocator());
  const bool found = ski::ccd_chain(k->parents.items, k->joint_count(), 5, 1, chain);
  EXPECT("start 1 and end 5 give the chain 5, 4, 3, 1",
         found && chain.count == 4 && chain[0] == 5 && chain[1] == 4 && chain[2] == 3 && chain[3] == 1);

  Pose source = st.pose_of(skel);
  turn(source, 4, glm::angleAxis(0.3f, glm::vec3(0, 0, 1)));
  for (const char* bones : {"start_bone = \"j6\" end_bone = \"j5\"", "start_bone = \"j1\" end_bone = \"nowhere\""}) {
    PoseNode n = st.node(skel, sk::kCcdNode);
    Stage::params(n, Stage::input(source) + bones + " target = [2, 3, 0]");
    pose_graph_tick(st.graphs.back(), 0.016);
    EXPECT(std::string("a chain that does not resolve leaves the source pose: ") + bones, same_locals(pose_node_pose(n), source));
  }

  // Iterations: the distance is first tested at i = min_iterations + 1.
  struct IterationRow {
    i32 min, max;
    i32 expected;
  };
  const glm::vec3 tip = model_position(source, 5);
  // A rest pose solved along the chain 5 .. 1; the iterations begun.
  auto solve = [&](Pose p, glm::vec3 target, i32 min, i32 max, f64 falloff) {
    ski::CcdSettings s;
    s.base = 1;
    s.tip = 5;
    s.target = target;
    s.min_iterations = min;
    s.max_iterations = max;
    s.falloff_exponent = falloff;
    return ski::ccd_solve(*k, *pose_edit(p), s);
  };
  for (const IterationRow& r : {IterationRow{1, 10, 2}, IterationRow{0, 10, 1}, IterationRow{3, 10, 4}, IterationRow{5, 2, 2}}) {
    Pose p = st.pose_of(skel);
    pose_copy(source, p);
    const i32 ran = solve(p, tip, r.min, r.max, 0.0);
    EXPECT("a target already reached runs min_iterations + 1 iterations (at most max): min " + std::to_string(r.min) +
               " max " + std::to_string(r.max),
           ran == r.expected);
    pose_destroy(p);
  }

  // Weight 1, no falloff: each turned joint ends with a pure twist about its link axis (z here),
  // within [0, 40] degrees.
  {
    Pose p = st.pose_of(skel);
    solve(p, glm::vec3(2.5f, 2.0f, 0.0f), 1, 1, 0.0);
    bool twists = true, turned = false;
    for (i32 j : {1, 3, 4}) {
      glm::quat q = local_rotation(p, j);
      if (q.w < 0) q = -q;
      const f32 angle = 2.0f * std::acos(std::min(1.0f, q.w)) * 57.29578f;
      twists = twists && near(q.x, 0.0f, 1e-5f) && near(q.y, 0.0f, 1e-5f) && q.z >= -1e-6f && angle <= 40.01f;
      turned = turned || angle > 1.0f;
    }
    EXPECT("weight 1 and falloff 0 leave clamped twists about the link axes", twists && turned);
    EXPECT("the tip joint is never turned", local_rotation(p, 5) == kIdentity);
    EXPECT("joints off the chain keep their rotations", local_rotation(p, 2) == kIdentity && local_rotation(p, 6) == kIdentity);
    pose_destroy(p);
  }
  // One iteration on the straight arm towards a target 30 degrees up at reach 2: the base turns
  // 30 degrees times the weight, the elbow its 54 clamped to 40, times the weight. A falloff
  // exponent of 1 halves the base's turn quaternion before the blend (its share 1 / 2), which
  // a weight of 0.5 then turns into about 10 degrees; the elbow's share is 1.
  {
    const Skeleton straight = st.skeleton("test: skeleton/arm", arm());
    const skeletal::Skeleton* a = skeleton_get(straight);
    struct WeightRow {
      f32 weight;
      f64 falloff;
      f32 base, elbow;  // degrees about +z
    };
    for (const WeightRow& r : {WeightRow{1.0f, 0.0, 30.0f, 40.0f}, WeightRow{0.5f, 0.0, 15.0f, 20.0f}, WeightRow{0.25f, 0.0, 7.5f, 10.0f},
                               WeightRow{0.5f, 1.0, 9.975f, 20.0f}}) {
      Pose p = st.pose_of(straight);
      ski::ccd_solve(*a, *pose_edit(p), one_step(0, 2, glm::vec3(1.7320508f, 1.0f, 0.0f), r.weight, r.falloff));
      const glm::quat want_base = glm::angleAxis(r.base * 0.017453292f, glm::vec3(0, 0, 1));
      const glm::quat want_elbow = glm::angleAxis(r.elbow * 0.017453292f, glm::vec3(0, 0, 1));
      glm::quat got = local_rotation(p, 0);
      if (got.w < 0) got = -got;
      EXPECT("ccd weight " + std::to_string(r.weight) + ", falloff " + std::to_string(r.falloff) +
                 " turns the base and the elbow by their shares of one step (base " +
                 std::to_string(2.0f * std::acos(std::min(1.0f, got.w)) * 57.29578f) + " degrees)",
             std::fabs(glm::dot(local_rotation(p, 0), want_base)) > 0.999999f &&
                 std::fabs(glm::dot(local_rotation(p, 1), want_elbow)) > 0.999999f);
      pose_destroy(p);
    }
  }
  // A base stored as the negated identity (the same rotation) takes the same weighted share,
  // the short way round; and a chain of two joints, the least, turns its base.
  {
    skeletal::RawSkeleton flipped = arm();
    flipped.joints[0].transform.rotation = glm::quat(-1, 0, 0, 0);
    const Skeleton f = st.skeleton("test: skeleton/arm, flipped", flipped);
    const Skeleton straight = st.skeleton("test: skeleton/arm", arm());
    struct Ends {
      const char* what;
      Skeleton skeleton;
      i32 base, tip;
      f32 weight, degrees;
    };
    for (const Ends& e : {Ends{"a base stored as -1 turns 15 degrees at weight 0.5, as the identity does", f, 0, 2, 0.5f, 15.0f},
                          Ends{"a base stored as -1 turns 7.5 degrees at weight 0.25, as the identity does", f, 0, 2, 0.25f, 7.5f},
                          Ends{"a chain of two joints turns its base 15 degrees at weight 0.5", straight, 1, 2, 0.5f, 15.0f}}) {
      Pose p = st.pose_of(e.skeleton);
      // 30 degrees up from the base, at the tip's reach from it.
      const glm::vec3 from(pose_data(p)->models[e.base][3]), tip(pose_data(p)->models[e.tip][3]);
      const glm::vec3 target = from + glm::length(tip - from) * glm::vec3(0.8660254f, 0.5f, 0.0f);
      const i32 ran = ski::ccd_solve(*skeleton_get(e.skeleton), *pose_edit(p), one_step(e.base, e.tip, target, e.weight));
      const glm::quat want = glm::angleAxis(e.degrees * 0.017453292f, glm::vec3(0, 0, 1));
      EXPECT(e.what, ran == 1 && std::fabs(glm::dot(local_rotation(p, e.base), want)) > 0.99999f);
      pose_destroy(p);
    }
  }
  // A base twisted about z at rest, its tip 10 degrees above the target: it turns back by 10,
  // its own twist read with the turn, so the link's limit of 40 degrees holds a twist of 60 at
  // 40. The bases: joint 4 of six (the second block's first lane) and joint 6 of nine (the
  // second block's third lane, with a third block).
  struct Twisted {
    const char* what;
    i32 joints, base;
    f32 twist, degrees;
  };
  for (const Twisted& tw : {Twisted{"a twisted base in the second block turns back towards its target, to 10 degrees", 6, 4, 20, 10},
                            Twisted{"a base twisted 60 degrees in the second block turns back to the link's limit, 40", 6, 4, 60, 40},
                            Twisted{"... and so does joint 6 of nine, in the second block's third lane", 9, 6, 60, 40}}) {
    std::vector<i32> parents;
    std::vector<glm::vec3> offsets;
    for (i32 j = 0; j < tw.joints; ++j) {
      parents.push_back(j - 1);
      offsets.push_back(j ? glm::vec3(1, 0, 0) : glm::vec3(0));
    }
    skeletal::RawSkeleton chain = raw_of(parents, offsets);
    chain.joints[(size_t)tw.base].transform.rotation = glm::angleAxis(tw.twist * 0.017453292f, glm::vec3(0, 0, 1));
    const std::string name = "test: skeleton/chain of " + std::to_string(tw.joints) + ", twisted " + std::to_string((i32)tw.twist);
    const Skeleton twisted = st.skeleton(name.c_str(), chain);
    Pose p = st.pose_of(twisted);
    const f32 aim = (tw.twist - 10) * 0.017453292f;
    const glm::vec3 target = glm::vec3((f32)tw.base, 0, 0) + glm::vec3(std::cos(aim), std::sin(aim), 0.0f);
    const i32 ran = ski::ccd_solve(*skeleton_get(twisted), *pose_edit(p), one_step(tw.base, tw.base + 1, target));
    EXPECT(tw.what,
           ran == 1 && std::fabs(glm::dot(local_rotation(p, tw.base), glm::angleAxis(tw.degrees * 0.017453292f, glm::vec3(0, 0, 1)))) > 0.99999f);
    pose_destroy(p);
  }
  // No chain of two joints: the start no ancestor of the end, or both the same joint; no iteration begun.
  const Pose rest = st.pose_of(skel);
  for (const glm::ivec2 ends : {glm::ivec2(5, 1), glm::ivec2(4, 4)}) {
    Pose p = st.pose_of(skel);
    ski::CcdSettings s;
    s.base = ends.x;
    s.tip = ends.y;
    s.target = glm::vec3(2, 3, 0);
    const i32 ran = ski::ccd_solve(*k, *pose_edit(p), s);
    EXPECT("ccd from j" + std::to_string(ends.x) + " to j" + std::to_string(ends.y) + " begins no iteration and turns nothing",
           ran == 0 && same_locals(p, rest));
    pose_destroy(p);
  }
  pose_destroy(rest);
  // A base whose rest tilts its model z axis 30 degrees about x: its turn keeps only the twist
  // about that tilted axis.
  {
    skeletal::RawSkeleton tilted = arm();
    tilted.joints[0].transform.rotation = glm::angleAxis(0.5235988f, glm::vec3(1, 0, 0));
    const Skeleton t = st.skeleton("test: skeleton/tilted", tilted);
    Pose p = st.pose_of(t);
    const glm::vec3 axis = glm::normalize(glm::vec3(pose_data(p)->models[0][2]));
    ski::ccd_solve(*skeleton_get(t), *pose_edit(p), one_step(0, 2, glm::vec3(1.5f, 0.8f, 0.6f)));
    glm::quat q = local_rotation(p, 0);
    if (q.w < 0) q = -q;
    const glm::vec3 v(q.x, q.y, q.z);
    const f32 angle = 2.0f * std::acos(std::min(1.0f, q.w)) * 57.29578f;
    EXPECT("ccd on a tilted base turns it about its own model z axis (" + std::to_string(angle) + " degrees)",
           angle > 1.0f && angle <= 40.01f && glm::length(glm::cross(glm::normalize(v), axis)) < 1e-4f);
    pose_destroy(p);
  }
  // Falloff over joint indices on a branching skeleton (5 - 1 + 1 over 3 exceeds 1): clamped, and
  // every local rotation stays of unit length.
  {
    Pose p = st.pose_of(skel);
    solve(p, glm::vec3(1.0f, 2.5f, 1.0f), 1, 8, 2.0);
    bool unit = true;
    for (i32 j = 0; j < 8; ++j) unit = unit && near(glm::length(local_rotation(p, j)), 1.0f, 1e-5f);
    EXPECT("falloff exponent 2 keeps every local rotation at unit length", unit);
    pose_destroy(p);
    // At weight 0.5 the first link turned, j4, whose share 4 / 3 passes 1, turns as with no
    // falloff (its share held at 1).
    glm::quat turned[2];
    for (i32 run = 0; run < 2; ++run) {
      Pose q = st.pose_of(skel);
      ski::ccd_solve(*k, *pose_edit(q), one_step(1, 5, glm::vec3(1.0f, 2.5f, 1.0f), 0.5f, run == 0 ? 0.0 : 2.0));
      turned[run] = local_rotation(q, 4);
      pose_destroy(q);
    }
    EXPECT("a share past 1 is held at 1: j4 turns alike with falloff 0 and 2",
           std::fabs(glm::dot(turned[0], turned[1])) > 0.999999f && std::fabs(turned[0].w) < 0.99999f);
  }

  // The node caps its iterations and skips a target that is not a number, each with one warning.
  {
    LogCapture log(spdlog::level::warn);
    PoseNode n = st.node(skel, sk::kCcdNode);
    Stage::params(n, Stage::input(source) + "start_bone = \"j1\" end_bone = \"j5\" target = [9, 9, 0] max_iterations = 1000");
    pose_graph_tick(st.graphs.back(), 0.016);
    pose_graph_tick(st.graphs.back(), 0.016);
    EXPECT("an iteration count above 64 is capped with one warning",
           log.has("iteration count above 64, capped") &&
               log.text().find("capped") == log.text().rfind("capped") && ski::iteration_count(1000.0, "t") == 64 &&
               ski::iteration_count(-3.0, "t") == 0 && ski::iteration_count(7.9, "t") == 7);
    const i32 target = blocks::get_field_index(pose_node_block(n), sk_id("target"));
    blocks::field_set<glm::vec3>(pose_node_block(n), Stage::row(n), target, -1, glm::vec3(NAN, 0, 0));
    pose_graph_tick(st.graphs.back(), 0.016);
    pose_graph_tick(st.graphs.back(), 0.016);
    const std::string text = log.text();
    EXPECT("a target that is not a number skips the node (the source pose stands) with one warning",
           same_locals(pose_node_pose(n), source) && log.has("is not a number, node skipped") &&
               text.find("not a number") == text.rfind("not a number"));
  }
}

// --- aim and two bones ---------------------------------------------------------------------

void jobs_case() {
  const glm::mat4 joint(1.0f);
  glm::quat correction;
  bool reached = false;
  struct AimRow {
    const char* what;
    void (*edit)(skeletal::AimIkJob&);
    bool runs;
  };
  const AimRow aim_rows[] = {
      {"a valid aim runs", [](skeletal::AimIkJob&) {}, true},
      {"a forward axis of length 2 is refused", [](skeletal::AimIkJob& j) { j.forward = {0, 0, 2}; }, false},
      {"an up axis of length 0.5 is refused", [](skeletal::AimIkJob& j) { j.up = {0, 0.5f, 0}; }, false},
      {"a target that is not a number is refused", [](skeletal::AimIkJob& j) { j.target.x = NAN; }, false},
      {"an infinite weight is refused", [](skeletal::AimIkJob& j) { j.weight = INFINITY; }, false},
      {"no joint matrix is refused", [](skeletal::AimIkJob& j) { j.joint = nullptr; }, false},
      {"no correction output is refused", [](skeletal::AimIkJob& j) { j.joint_correction = nullptr; }, false},
  };
  for (const AimRow& r : aim_rows) {
    skeletal::AimIkJob job;
    job.target = {3, 0, 0};
    job.joint = &joint;
    correction = glm::quat(0.5f, 0.5f, 0.5f, 0.5f);
    job.joint_correction = &correction;
    r.edit(job);
    const bool ran = job.run();
    EXPECT(std::string("aim: ") + r.what, ran == r.runs && (ran || correction == glm::quat(0.5f, 0.5f, 0.5f, 0.5f)));
  }
  {
    // A joint matrix with one cell that is not a number, each of the sixteen alone, is refused.
    u32 refused = 0;
    for (i32 cell = 0; cell < 16; ++cell) {
      glm::mat4 broken(1.0f);
      broken[cell / 4][cell % 4] = NAN;
      skeletal::AimIkJob job;
      job.target = {3, 0, 0};
      job.joint = &broken;
      job.joint_correction = &correction;
      refused += job.run() ? 0 : 1;
    }
    EXPECT("aim: a joint matrix with any one cell not a number is refused", refused == 16);
  }
  {
    skeletal::AimIkJob job;
    job.target = {0, 0, 0};
    job.joint = &joint;
    job.joint_correction = &correction;
    job.reached = &reached;
    reached = true;
    EXPECT("aim: a target at the joint succeeds with the identity, not reached", job.run() && correction == kIdentity && !reached);
    job.offset = {0, 2, 0};
    job.target = {0, 1, 0};
    reached = true;
    EXPECT("aim: a target closer than the offset ray comes succeeds with the identity, not reached",
           job.run() && correction == kIdentity && !reached);
  }
  {
    // With an offset, the turned ray passes through the target.
    const glm::mat4 placed = glm::translate(glm::mat4(1.0f), glm::vec3(1, 2, 3)) * glm::mat4_cast(glm::angleAxis(0.4f, glm::vec3(0, 1, 0)));
    skeletal::AimIkJob job;
    job.target = {4, 1, -2};
    job.offset = {0, 0.5f, 0};
    job.joint = &placed;
    job.joint_correction = &correction;
    job.reached = &reached;
    const bool ran = job.run();
    const glm::mat4 turned = placed * glm::mat4_cast(correction);
    const glm::vec3 origin(turned * glm::vec4(job.offset, 1)), dir = glm::normalize(glm::vec3(turned * glm::vec4(job.forward, 0)));
    const glm::vec3 to = job.target - origin;
    const f32 miss = glm::length(to - dir * glm::dot(to, dir));
    EXPECT("aim: the offset ray along forward meets the target", ran && reached && miss < 1e-4f && glm::dot(to, dir) > 0.0f);
  }

  glm::mat4 s(1.0f), m = glm::translate(glm::mat4(1.0f), {1, 0, 0}), e = glm::translate(glm::mat4(1.0f), {2, 0, 0});
  glm::quat cs, cm;
  struct TwoRow {
    const char* what;
    void (*edit)(skeletal::TwoBoneIkJob&);
    bool runs;
  };
  const TwoRow two_rows[] = {
      {"a valid pair of bones runs", [](skeletal::TwoBoneIkJob&) {}, true},
      {"a middle axis of length 2 is refused", [](skeletal::TwoBoneIkJob& j) { j.mid_axis = {0, 0, 2}; }, false},
      {"a pole that is not a number is refused", [](skeletal::TwoBoneIkJob& j) { j.pole_vector.y = NAN; }, false},
      {"a soften that is not a number is refused", [](skeletal::TwoBoneIkJob& j) { j.soften = NAN; }, false},
      {"no start matrix is refused", [](skeletal::TwoBoneIkJob& j) { j.start_joint = nullptr; }, false},
      {"no middle matrix is refused", [](skeletal::TwoBoneIkJob& j) { j.mid_joint = nullptr; }, false},
      {"no end matrix is refused", [](skeletal::TwoBoneIkJob& j) { j.end_joint = nullptr; }, false},
      {"no middle correction output is refused", [](skeletal::TwoBoneIkJob& j) { j.mid_joint_correction = nullptr; }, false},
  };
  for (const TwoRow& r : two_rows) {
    skeletal::TwoBoneIkJob job;
    job.target = {1, 1, 0};
    job.start_joint = &s;
    job.mid_joint = &m;
    job.end_joint = &e;
    job.start_joint_correction = &cs;
    job.mid_joint_correction = &cm;
    r.edit(job);
    EXPECT(std::string("two bones: ") + r.what, job.run() == r.runs);
  }
  {
    skeletal::TwoBoneIkJob job;
    job.target = {1, 1, 0};
    const glm::mat4 same = s;
    job.start_joint = &s;
    job.mid_joint = &same;
    job.end_joint = &e;
    job.start_joint_correction = &cs;
    job.mid_joint_correction = &cm;
    job.reached = &reached;
    reached = true;
    EXPECT("two bones: a bone of no length succeeds with identities, not reached",
           job.run() && cs == kIdentity && cm == kIdentity && !reached);
  }
}

void nodes_case() {
  Stage st;
  Skeleton skel = st.skeleton("test: skeleton/arm", arm());
  Pose source = st.pose_of(skel);
  {
    PoseNode n = st.node(skel, sk::kTwoBoneNode);
    Stage::params(n, Stage::input(source) +
                         "start_bone = \"j0\" middle_bone = \"j1\" end_bone = \"j2\" target = [1, 1.2, 0] soften = 1 "
                         "pole_vector = [0, 1, 0]");
    // A listener of the node's block hears the tick's write of reached as transient.
    u32 transient = 0, plain = 0;
    const u32 listener = blocks::listen(pose_node_block(n), [&](ID32, blocks::BlockStruct, blocks::BlockInstance, const char*, u64, ID32, bool t) {
      ++(t ? transient : plain);
    });
    pose_graph_tick(st.graphs.back(), 0.016);
    test_support::deliver_queued();
    blocks::unlisten(pose_node_block(n), listener);
    const i32 f = blocks::get_field_index(pose_node_block(n), sk_id("reached"));
    EXPECT("a reachable target: the end joint reaches it and reached is written",
           near3(model_position(pose_node_pose(n), 2), {1, 1.2f, 0}, 1e-3f) &&
               blocks::field_get<bool>(pose_node_block(n), Stage::row(n), f, -1));
    EXPECT("a block listener hears the write of reached as transient (" + std::to_string(transient) + " transient, " + std::to_string(plain) + " plain)", transient > 0 && plain == 0);
    // The elbow bends towards the pole, along z as along y; a soften of 0.5 eases a target
    // 1.9 away (in the last half of the reach of 2) to 1 + (1 - e^-0.9).
    for (const char* pole : {"[0, 0, 1]", "[0, 1, 0]"}) {
      Stage::params(n, std::string("target = [1.5, 0, 0] soften = 1 pole_vector = ") + pole);
      pose_graph_tick(st.graphs.back(), 0.016);
      const glm::vec3 elbow = model_position(pose_node_pose(n), 1);
      const bool along_z = pole[4] == '0';  // "[0, 0, 1]"
      EXPECT(std::string("a pole ") + pole + " bends the elbow towards it",
             (along_z ? elbow.z > 0.5f && std::fabs(elbow.y) < 1e-3f : elbow.y > 0.5f && std::fabs(elbow.z) < 1e-3f) &&
                 near3(model_position(pose_node_pose(n), 2), {1.5f, 0, 0}, 1e-3f));
    }
    Stage::params(n, "target = [1.9, 0, 0] soften = 0.5 pole_vector = [0, 1, 0]");
    pose_graph_tick(st.graphs.back(), 0.016);
    EXPECT("soften 0.5 eases a target 1.9 away to 1 + (1 - e^-0.9)",
           std::fabs(glm::length(model_position(pose_node_pose(n), 2)) - (2.0f - std::exp(-0.9f))) < 1e-3f);
    Stage::params(n, "soften = 1");
    Stage::params(n, "target = [5, 0, 0]");
    pose_graph_tick(st.graphs.back(), 0.016);
    EXPECT("an unreachable target stretches the arm towards it, not reached",
           near3(model_position(pose_node_pose(n), 2), {2, 0, 0}, 1e-3f) &&
               !blocks::field_get<bool>(pose_node_block(n), Stage::row(n), f, -1));
    const glm::quat end_rot = glm::normalize(glm::quat(0.8f, 0.2f, -0.4f, 0.4f));
    Stage::params(n, "target = [1, 1.2, 0] end_rot_weight = 1 end_rot = [" + std::to_string(end_rot.x) + ", " +
                         std::to_string(end_rot.y) + ", " + std::to_string(end_rot.z) + ", " + std::to_string(end_rot.w) + "]");
    pose_graph_tick(st.graphs.back(), 0.016);
    EXPECT("end_rot_weight 1 makes the end joint's model rotation end_rot",
           std::fabs(glm::dot(pose_get_bone_rotation(pose_node_pose(n), sk_id("j2")), end_rot)) > 0.9999f &&
               near3(model_position(pose_node_pose(n), 2), {1, 1.2f, 0}, 1e-3f));
    // A part weight turns the end joint that part of the way from where the arm left it, along
    // the arc (not a plain blend of the two), with unit axes.
    Stage::params(n, "end_rot_weight = 0");
    pose_graph_tick(st.graphs.back(), 0.016);
    const glm::quat left = pose_get_bone_rotation(pose_node_pose(n), sk_id("j2"));
    const glm::quat far_goal = glm::normalize(left * glm::angleAxis(2.0f, glm::normalize(glm::vec3(1, 2, 3))));
    char goal_text[160];
    snprintf(goal_text, sizeof goal_text, " end_rot = [%.9g, %.9g, %.9g, %.9g]", far_goal.x, far_goal.y, far_goal.z, far_goal.w);
    for (f32 weight : {0.25f, 0.75f}) {
      Stage::params(n, "end_rot_weight = " + std::to_string(weight) + goal_text);
      pose_graph_tick(st.graphs.back(), 0.016);
      const glm::quat want = glm::slerp(left, far_goal, weight);
      const glm::mat4 M = pose_data(pose_node_pose(n))->models[2];
      bool unit = true;
      for (i32 c = 0; c < 3; ++c) unit = unit && std::fabs(glm::length(glm::vec3(M[c])) - 1.0f) < 1e-4f;
      EXPECT("end_rot_weight " + std::to_string(weight) + " turns the end joint that part of the way along the arc to end_rot",
             std::fabs(glm::dot(pose_get_bone_rotation(pose_node_pose(n), sk_id("j2")), want)) > 0.99999f && unit &&
                 near3(model_position(pose_node_pose(n), 2), {1, 1.2f, 0}, 1e-3f));
    }
    Stage::params(n, "end_rot_weight = 0 mid_axis = [0, 0, 2] reached = true");
    {
      LogCapture log(spdlog::level::info);
      pose_graph_tick(st.graphs.back(), 0.016);
      EXPECT("a failed job logs, leaves reached as it was and the output the source",
             log.has("vorn / pose / two bone ik / failed to run ik job!") &&
                 blocks::field_get<bool>(pose_node_block(n), Stage::row(n), f, -1) && same_locals(pose_node_pose(n), source));
    }
  }
  for (i32 joint : {1, 0}) {
    PoseNode n = st.node(skel, sk::kLookAtNode);
    Stage::params(n, Stage::input(source) + "bone = \"j" + std::to_string(joint) +
                         "\" target = [1, 3, 4] forward = [2, 0, 0] up = [0, 1, 0]");
    pose_graph_tick(st.graphs.back(), 0.016);
    const glm::mat4 M = pose_data(pose_node_pose(n))->models[joint];
    const glm::vec3 towards = glm::normalize(glm::vec3(1, 3, 4) - glm::vec3(M[3]));
    EXPECT("the aim node on j" + std::to_string(joint) + " normalises forward and turns the joint's x axis at the target",
           near3(glm::normalize(glm::vec3(M[0])), towards, 1e-4f) &&
               near3(model_position(pose_node_pose(n), joint + 1), glm::vec3(M[3]) + towards, 1e-4f));
  }
  // The end rotation on an end joint scaled on one axis alone, each axis in turn, and on two: its
  // model rotation, read from unit axes, is end_rot; the row is out of its transient span after
  // the write of reached.
  const glm::vec3 kEndScales[] = {{2.0f, 1.0f, 1.0f}, {1.0f, 0.5f, 1.0f}, {1.0f, 1.0f, 3.0f}, {2.0f, 0.5f, 1.0f}};
  for (const glm::vec3& scale : kEndScales) {
    const std::string sc = std::to_string(scale.x) + ", " + std::to_string(scale.y) + ", " + std::to_string(scale.z);
    skeletal::RawSkeleton scaled = arm();
    scaled.joints[2].transform.scale = scale;
    const Skeleton big_hand = st.skeleton(("test: skeleton/arm.scaled " + sc).c_str(), scaled);
    Pose scaled_source = st.pose_of(big_hand);
    PoseNode n = st.node(big_hand, sk::kTwoBoneNode);
    const glm::quat end_rot = glm::normalize(glm::quat(0.8f, 0.2f, -0.4f, 0.4f));
    Stage::params(n, Stage::input(scaled_source) + "start_bone = \"j0\" middle_bone = \"j1\" end_bone = \"j2\" target = [1, 1.2, 0] "
                         "end_rot_weight = 1 end_rot = [" + std::to_string(end_rot.x) + ", " + std::to_string(end_rot.y) + ", " +
                         std::to_string(end_rot.z) + ", " + std::to_string(end_rot.w) + "]");
    pose_graph_tick(st.graphs.back(), 0.016);
    glm::mat3 axes(pose_data(pose_node_pose(n))->models[2]);
    for (i32 c = 0; c < 3; ++c) axes[c] = glm::normalize(axes[c]);
    EXPECT("end_rot on an end joint of scale (" + sc + ") gives its model rotation end_rot, the row left out of a transient span",
           std::fabs(glm::dot(glm::quat_cast(axes), end_rot)) > 0.9999f &&
               !blocks::get_transient(pose_node_block(n), Stage::row(n)));
    pose_destroy(scaled_source);
  }
  // Each number an IK node takes past the float range, and bones the skeleton lacks: the node
  // leaves the source pose; a number warns once.
  struct Skip {
    const char* what;
    ID32 kind;
    std::string params;
    bool warns;
  };
  const std::string two = "start_bone = \"j0\" middle_bone = \"j1\" end_bone = \"j2\" ";
  const Skip skips[] = {
      {"two bone: a target", sk::kTwoBoneNode, two + "target = [1, 1e39, 0]", true},
      {"two bone: a pole", sk::kTwoBoneNode, two + "target = [1, 1.2, 0] pole_vector = [0, 0, -1e39]", true},
      {"two bone: a weight", sk::kTwoBoneNode, two + "target = [1, 1.2, 0] weight = 1e39", true},
      {"two bone: a middle bone the skeleton lacks", sk::kTwoBoneNode,
       "start_bone = \"j0\" middle_bone = \"nowhere\" end_bone = \"j2\" target = [1, 1.2, 0]", false},
      {"two bone: a start bone the skeleton lacks", sk::kTwoBoneNode,
       "start_bone = \"nowhere\" middle_bone = \"j1\" end_bone = \"j2\" target = [1, 1.2, 0]", false},
      {"two bone: an end bone the skeleton lacks", sk::kTwoBoneNode,
       "start_bone = \"j0\" middle_bone = \"j1\" end_bone = \"nowhere\" target = [1, 1.2, 0]", false},
      {"look at: a target", sk::kLookAtNode, "bone = \"j1\" target = [1e39, 3, 4]", true},
      {"look at: a weight", sk::kLookAtNode, "bone = \"j1\" target = [1, 3, 4] weight = -1e39", true},
      {"look at: a bone the skeleton lacks", sk::kLookAtNode, "bone = \"nowhere\" target = [1, 3, 4]", false},
      {"ccd: a weight", sk::kCcdNode, "start_bone = \"j0\" end_bone = \"j2\" target = [1, 1, 0] weight = 1e39", true},
      {"ccd: an end bone the skeleton lacks", sk::kCcdNode, "start_bone = \"j0\" end_bone = \"nowhere\" target = [1, 1, 0]", false},
      {"ccd: a start bone the skeleton lacks", sk::kCcdNode, "start_bone = \"nowhere\" end_bone = \"j2\" target = [1, 1, 0]", false},
      {"ccd: a target", sk::kCcdNode, "start_bone = \"j0\" end_bone = \"j2\" target = [1, -1e39, 0]", true},
  };
  for (const Skip& c : skips) {
    ski::reset_warnings();
    PoseNode n = st.node(skel, c.kind);
    Stage::params(n, Stage::input(source) + c.params);
    LogCapture log(spdlog::level::info);
    pose_graph_tick(st.graphs.back(), 0.016);
    pose_graph_tick(st.graphs.back(), 0.016);
    const i32 lines = occurrences(log.text(), "is not a number, node skipped");
    // A skipped node runs no solver: no solver failure, no joint refused.
    EXPECT(std::string("skipped/") + c.what + " leaves the source pose" + (c.warns ? " with one warning" : ""),
           same_locals(pose_node_pose(n), source) && lines == (c.warns ? 1 : 0) && !log.has("failed to run") &&
               !log.has("out of bound"));
  }
}

// --- drawing -------------------------------------------------------------------------------

struct Path {
  std::vector<glm::vec3> points;
  glm::vec4 color;
};

// The paths of a context's drawing in progress, read from its point groups.
std::vector<Path> paths_of(const draw::test::DrawFixture& fx) {
  std::vector<Path> out;
  for (u64 v = 0; v + 5 < fx.line_verts(); ++v) {
    const glm::vec4 code = fx.line(4, v);
    if (code.x != 0.0f || code.y != -1.0f) continue;
    const u32 flags = (u32)fx.line(5, v).w;
    if ((flags & draw::kLineFirst) || out.empty()) out.push_back(Path{{}, fx.line(3, v)});
    out.back().points.push_back(glm::vec3(fx.line(0, v)));
    v += 5;
  }
  return out;
}

void gizmos_case() {
  render::test::SkeletalAssets assets;
  draw::test::DrawFixture fx;
  ScopedUniverse scope;
  blocks::BlockStruct rows = assets.rows_of(kSkeletonConstraintsAssetType, "vorn: asset/skeleton_constraints.block",
                                            "modules/vorn/assets/asset/skeleton_constraints.block.vn");
  Skeleton skel = assets.load(kSkeletonAssetType, "test: skeleton/two", render::test::skeleton_bytes(raw_of({-1, 0}, {{1, 0, 0}, {0, 1, 0}})));
  Pose pose = pose_create();
  pose_set_skeleton(pose, skel);
  const PoseData& pd = *pose_data(pose);
  const glm::vec4 color(0.0f, 0.8f, 1.0f, 1.0f);
  const f32 s = 0.15f;
  const glm::vec3 p(1, 0, 0);

  auto gizmo = [&](const char* asset, const char* vn) {
    fx.clear();
    assets.load_row(kSkeletonConstraintsAssetType, rows, asset, vn);
    ski::append_constraint_gizmos(fx.ctx, pd, glm::mat4(1.0f), sk_id(asset), color, 0.01f, s);
    return paths_of(fx);
  };
  {
    std::vector<Path> g = gizmo("test: constraints/ball", "joints = [ { bone = \"j0\" preset = \"ball\" } ]");
    bool rim = g.size() == 7 && g[0].points.size() == 25, spokes = g.size() == 7;
    for (size_t i = 0; rim && i < 25; ++i) rim = near3(g[0].points[i], p - s * glm::vec3(0, 1, 0), 1e-4f);
    for (size_t i = 1; spokes && i < 7; ++i)
      spokes = g[i].points.size() == 2 && near3(g[i].points[0], p) && near3(g[i].points[1], p - s * glm::vec3(0, 1, 0), 1e-4f);
    EXPECT("a ball cone opens to 180 degrees: its 25 rim points collapse onto p - sY and the six spokes coincide", rim && spokes);
    EXPECT("an active element of an active set takes the constraint colour", !g.empty() && g[0].color == color);
  }
  {
    std::vector<Path> g = gizmo("test: constraints/hinge", "joints = [ { bone = \"j0\" preset = \"hinge\" } ]");
    bool axis = g.size() == 2 && g[0].points.size() == 2 && near3(g[0].points[0], p - 0.5f * s * glm::vec3(1, 0, 0)) &&
                near3(g[0].points[1], p + 0.5f * s * glm::vec3(1, 0, 0));
    bool arc = g.size() == 2 && g[1].points.size() == 27 && near3(g[1].points.front(), p) && near3(g[1].points.back(), p);
    for (size_t i = 1; arc && i < 26; ++i) arc = near(glm::length(g[1].points[i] - p), s, 1e-4f);
    // Reference z turned about x from -45 to 45 degrees.
    arc = arc && near3(g[1].points[1], p + s * glm::vec3(0, 0.7071068f, 0.7071068f), 1e-4f) &&
          near3(g[1].points[25], p + s * glm::vec3(0, -0.7071068f, 0.7071068f), 1e-4f);
    EXPECT("a hinge draws its axis line of length s and an arc of 25 points from -45 to 45 degrees", axis && arc);
  }
  {
    std::vector<Path> g = gizmo("test: constraints/planar",
                                "joints = [ { bone = \"j0\" preset = \"planar\" axis = \"y\" min_angle = 10 max_angle = 20 } ]");
    bool circle = g.size() == 2 && g[1].points.size() == 27 && near3(g[1].points[1], g[1].points[25], 1e-4f) &&
                  near3(g[0].points[1], p + 0.5f * s * glm::vec3(0, 1, 0));
    f32 far = 0.0f;
    for (size_t i = 1; circle && i < 26; ++i) far = std::max(far, glm::length(g[1].points[i] - g[1].points[1]));
    EXPECT("a planar element ignores its angles and draws a full circle of 25 points", circle && near(far, 2 * s, 1e-3f));
  }
  {
    // The axis line of a hinge for each axis name, of a custom axis (normalised) and of a twist
    // element (the joint's y).
    struct Axis {
      const char* element;
      glm::vec3 a;
    };
    const Axis axes[] = {
        {"preset = \"hinge\" axis = \"y\"", {0, 1, 0}},        {"preset = \"hinge\" axis = \"z\"", {0, 0, 1}},
        {"preset = \"hinge\" axis = \"neg_x\"", {-1, 0, 0}},   {"preset = \"hinge\" axis = \"neg_y\"", {0, -1, 0}},
        {"preset = \"hinge\" axis = \"neg_z\"", {0, 0, -1}},   {"preset = \"hinge\" axis = \"custom\" custom_axis = [0, 3, 4]", {0, 0.6f, 0.8f}},
        {"preset = \"twist\" axis = \"z\"", {0, 1, 0}},     {"preset = \"hinge\" axis = \"custom\"", {1, 0, 0}},
    };
    for (const Axis& c : axes) {
      const std::string row = std::string("joints = [ { bone = \"j0\" ") + c.element + " } ]";
      const std::string asset = std::string("test: constraints/axis ") + c.element;
      std::vector<Path> g = gizmo(asset.c_str(), row.c_str());
      EXPECT(std::string("gizmo axis/") + c.element + " draws its axis line along it",
             g.size() == 2 && g[0].points.size() == 2 && near3(g[0].points[0], p - 0.5f * s * c.a, 1e-4f) &&
                 near3(g[0].points[1], p + 0.5f * s * c.a, 1e-4f));
      bool arc = g.size() == 2 && g[1].points.size() == 27;
      for (size_t i = 1; arc && i < 26; ++i)
        arc = near(glm::length(g[1].points[i] - p), s, 1e-4f) && std::fabs(glm::dot(g[1].points[i] - p, c.a)) < 1e-4f;
      EXPECT(std::string("gizmo axis/") + c.element + " draws its arc of radius s square to the axis", arc);
    }
  }
  {
    // A cone of swing limit 30 after a locked element: the cross first, then a fresh rim of 25
    // points at 30 degrees from y starting towards x, and six spokes 60 degrees apart.
    std::vector<Path> g = gizmo("test: constraints/cone",
                                "joints = [ { bone = \"j0\" preset = \"locked\" } { bone = \"j0\" swing_limit = 30 } ]");
    const f32 c30 = 0.8660254f, s30 = 0.5f;
    auto rim_at = [&](f32 degrees) {
      const f32 t = degrees * 0.017453292f;
      return p + s * (c30 * glm::vec3(0, 1, 0) + s30 * (std::sin(t) * glm::vec3(0, 0, 1) + std::cos(t) * glm::vec3(1, 0, 0)));
    };
    bool rim = g.size() == 8 && g[1].points.size() == 25;
    for (size_t k = 0; rim && k < 25; ++k) rim = near3(g[1].points[k], rim_at(15.0f * (f32)k), 1e-4f);
    bool spokes = g.size() == 8;
    for (size_t k = 0; spokes && k < 6; ++k)
      spokes = g[2 + k].points.size() == 2 && near3(g[2 + k].points[0], p) && near3(g[2 + k].points[1], rim_at(60.0f * (f32)k), 1e-4f);
    EXPECT("a cone of swing limit 30 draws a fresh open rim of 25 points from the x side round through z", rim);
    EXPECT("a cone draws six spokes from p to the rim 60 degrees apart", spokes);
  }
  {
    std::vector<Path> g = gizmo("test: constraints/locked", "active = false joints = [ { bone = \"j0\" preset = \"locked\" } { bone = \"none\" } ]");
    EXPECT("a locked element draws one six-point cross; an unknown bone is skipped; an inactive set draws red",
           g.size() == 1 && g[0].points.size() == 6 && near3(g[0].points[1], p + 0.4f * s * glm::vec3(1, 0, 0)) &&
               g[0].color == glm::vec4(1, 0, 0, 1));
    // Every point of the cross: the three axis segments through p, each of half length 0.4 s.
    const f32 h = 0.4f * s;
    const glm::vec3 cross[] = {p - glm::vec3(h, 0, 0), p + glm::vec3(h, 0, 0), p - glm::vec3(0, h, 0),
                               p + glm::vec3(0, h, 0), p - glm::vec3(0, 0, h), p + glm::vec3(0, 0, h)};
    for (size_t i = 0; i < 6; ++i)
      EXPECT("locked cross point " + std::to_string(i) + " lies on its axis at 0.4 s",
             g.size() == 1 && g[0].points.size() == 6 && near3(g[0].points[i], cross[i], 1e-5f));
  }
  {
    fx.clear();
    ski::append_bones(fx.ctx, pd, *skeleton_get(skel), glm::translate(glm::mat4(1.0f), glm::vec3(0, 0, 5)));
    std::vector<Path> g = paths_of(fx);
    EXPECT("bones: the root's marker and its line to the entity's origin, then the child's bone to the root",
           g.size() == 3 && g[0].points.size() == 6 && near3(g[0].points[0], {0.95f, 0, 5}) &&
               g[0].color == glm::vec4(0.487f, 0.25f, 1.0f, 1.0f) && g[1].points.size() == 2 &&
               near3(g[1].points[0], {1, 0, 5}) && near3(g[1].points[1], {0, 0, 5}) && g[2].points.size() == 2 &&
               near3(g[2].points[0], {1, 1, 5}) && near3(g[2].points[1], {1, 0, 5}));
    const glm::vec3 marker[] = {{0.95f, 0, 5}, {1.05f, 0, 5}, {1, -0.05f, 5}, {1, 0.05f, 5}, {1, 0, 4.95f}, {1, 0, 5.05f}};
    for (size_t i = 0; i < 6; ++i)
      EXPECT("root marker point " + std::to_string(i) + " lies on its axis at 0.05",
             g.size() == 3 && g[0].points.size() == 6 && near3(g[0].points[i], marker[i], 1e-5f));
    EXPECT("bones alternate colour by joint index",
           g.size() == 3 && g[1].color == glm::vec4(1.0f, 0.0f, 0.487f, 1.0f) && g[2].color == glm::vec4(1.0f));
  }
  pose_destroy(pose);
}

// --- the modifier --------------------------------------------------------------------------

void modifier_case() {
  render::test::SkeletalAssets assets;
  render::test::RecordingRenderer renderer{false};
  ScopedUniverse scope;
  const bool own_draw = !draw::initialized();
  draw::test::define_draw_basis(draw::kSolidBasis);
  draw::test::define_draw_basis(draw::kLineBasis);
  if (own_draw) draw::init();
  blocks::BlockStruct rows = assets.rows_of(kSkeletonConstraintsAssetType, "vorn: asset/skeleton_constraints.block",
                                            "modules/vorn/assets/asset/skeleton_constraints.block.vn");
  assets.load_row(kSkeletonConstraintsAssetType, rows, "test: constraints/arm", "joints = [ { bone = \"j1\" preset = \"ball\" } ]");
  Skeleton arm_skel = assets.load(kSkeletonAssetType, "test: skeleton/arm", render::test::skeleton_bytes(arm()));
  Skeleton other = assets.load(kSkeletonAssetType, "test: skeleton/other", render::test::skeleton_bytes(branching()));
  World w = create(sk_id("skeleton.test"));
  auto with_modifier = [&](const char* name, const char* vn) {
    Entity e = entity::create_named(w, sk_id(name));
    std::string text = vn;
    modifier_create(sk::kModifier, e, [text](const ModifierInitInfo& info) {
      blocks::parse_fields_vn_text(info.data, info.instance, text.data(), text.size());
    });
    test_support::settle_world(w);
    return e;
  };
  auto edit = [&](Entity e, const char* vn) {
    ModifierView v = modifier::get_view(sk::kModifier, e);
    blocks::parse_fields_vn_text(v.data, v.instance, vn, strlen(vn));
    test_support::deliver_queued();
    test_support::settle_world(w);
  };
  auto committed = [](Entity e) {
    const sk::EntitySkeleton* r = ski::entity_record(e);
    return r ? render::geometry::get_vert_count(draw::get_line_geometry(r->draw)) : (u64)-1;
  };

  Entity bare = with_modifier("bare", "");
  EXPECT("a modifier without a skeleton: a record with skeleton 0",
         sk::has(bare) && sk::get_skeleton(bare) == 0 && sk::get_skeleton_or_none(bare) == 0 && pose_valid(sk::get_pose(bare)));
  Entity e = with_modifier("arm", "skeleton = \"test: skeleton/arm\"");
  const Pose pose = sk::get_pose(e);
  EXPECT("the skeleton asset resolves and the pose is bound to it",
         sk::get_skeleton(e) == arm_skel && pose_data(pose)->skeleton == arm_skel && pose_data(pose)->models.count == 3);

  Pose foreign = pose_create();
  pose_set_skeleton(foreign, other);
  turn(foreign, 1, glm::angleAxis(1.0f, glm::vec3(0, 1, 0)));
  Pose before = pose_create();
  pose_set_skeleton(before, arm_skel);
  pose_copy(pose, before);
  sk::set_pose(e, foreign);
  EXPECT("set_pose with another skeleton's pose changes nothing", same_locals(pose, before));
  turn(before, 1, glm::angleAxis(0.5f, glm::vec3(0, 0, 1)));
  sk::set_pose(e, before);
  EXPECT("set_pose with a pose of the same skeleton copies it", same_locals(pose, before));
  sk::reset(e);
  EXPECT("reset returns to the rest pose", local_rotation(pose, 1) == kIdentity);

  Entity plain = entity::create_named(w, sk_id("plain"));
  sk::set_draw(e, true);
  sk::set_pose(plain, before);
  sk::set_draw(plain, false);
  sk::set_skeleton(plain, other);
  sk::reset(plain);
  sk::destroy(plain);
  EXPECT("an entity without a record answers neutrally and leaves the others alone",
         !sk::has(plain) && sk::get_pose(plain) == 0 && sk::get_skeleton(plain) == 0 && sk::get_skeleton_or_none(plain) == 0 &&
             ski::entity_record(e)->draw_skeleton && sk::get_skeleton(e) == arm_skel && local_rotation(pose, 1) == kIdentity &&
             !sk::has(0));
  sk::set_draw(e, false);

  edit(e, "draw_skeleton = true draw_constraints = true constraints = \"test: constraints/arm\"");
  const u32 arm_set = assets::get_handle(kSkeletonConstraintsAssetType, sk_id("test: constraints/arm"));
  EXPECT("a constraints field set on the modifier binds the set to the pose and to the skeleton",
         arm_set && pose_data(pose)->constraints == arm_set && skeleton_get_constraints(arm_skel) == arm_set);
  modifier_tick(w, sk::kModifier, 0.016);
  const u64 both = committed(e);
  modifier_tick(w, sk::kModifier, 0.016);
  EXPECT("bones and gizmos are drawn, and a redraw replaces the drawing instead of adding to it",
         both > 0 && both != (u64)-1 && committed(e) == both);
  edit(e, "draw_constraints = false");
  EXPECT("turning draw_constraints off clears the drawing at once", committed(e) == 0);
  modifier_tick(w, sk::kModifier, 0.016);
  const u64 bones = committed(e);
  EXPECT("the next tick draws the bones alone", bones > 0 && bones < both);
  edit(e, "draw_skeleton = false");
  EXPECT("turning draw_skeleton off clears the drawing at once", committed(e) == 0);
  modifier_tick(w, sk::kModifier, 0.016);
  EXPECT("with nothing switched on a tick draws nothing", committed(e) == 0);
  // The same drawing asked for by a game: the bones only while drawing is on, the gizmos of the
  // constraints asset named in the call, none without one.
  sk::draw(e);
  const u64 asked_off = committed(e);
  sk::draw_constraint_gizmos(e, 0, glm::vec4(1, 0, 0, 1), 0.01f, 0.1f);
  const u64 no_asset = committed(e);
  sk::draw_constraint_gizmos(e, sk_id("test: constraints/arm"), glm::vec4(1, 0, 0, 1), 0.01f, 0.1f);
  const u64 gizmos = committed(e);
  sk::set_draw(e, true);
  const u64 before_draw = committed(e);
  sk::draw(e);
  EXPECT("draw and draw_constraint_gizmos called by a game draw the bones and the named gizmos",
         asked_off == 0 && no_asset == 0 && gizmos > 0 && gizmos != bones && before_draw == gizmos && committed(e) == bones);
  sk::set_draw(bare, true);
  sk::draw(bare);
  sk::draw_constraint_gizmos(bare, sk_id("test: constraints/arm"), glm::vec4(1), 0.01f, 0.1f);
  sk::set_draw(bare, false);
  sk::draw(plain);
  EXPECT("a record without a skeleton, or no record, draws nothing", committed(bare) == 0 && committed(plain) == (u64)-1);
  sk::set_draw(e, false);
  // Gizmos a game draws with every toggle off stay until the next tick empties the context;
  // switching draw_constraints on keeps them until that tick draws its own.
  sk::draw_constraint_gizmos(e, sk_id("test: constraints/arm"), glm::vec4(1, 0, 0, 1), 0.01f, 0.1f);
  const u64 by_hand = committed(e);
  edit(e, "draw_constraints = true");
  const u64 switched_on = committed(e);
  edit(e, "draw_constraints = false");
  sk::draw_constraint_gizmos(e, sk_id("test: constraints/arm"), glm::vec4(1, 0, 0, 1), 0.01f, 0.1f);
  const u64 again = committed(e);
  modifier_tick(w, sk::kModifier, 0.016);
  EXPECT("gizmos drawn by a game with every toggle off last until the next tick; switching draw_constraints on keeps them",
         by_hand > 0 && switched_on == by_hand && again == by_hand && committed(e) == 0);
  {
    // No constraints field: the gizmos of the constraints the skeleton asset's own row names.
    const blocks::BlockStruct skeleton_rows =
        assets.rows_of(kSkeletonAssetType, "vorn: asset/skeleton.block", "modules/vorn/assets/asset/skeleton.block.vn");
    const blocks::BlockInstance row = blocks::add(skeleton_rows, sk_id("test: skeleton/arm"));
    const char kRow[] = "constraints = \"test: constraints/arm\"";
    blocks::parse_fields_vn_text(skeleton_rows, row, kRow, sizeof(kRow) - 1);
    Entity g = with_modifier("gizmos", "skeleton = \"test: skeleton/arm\" draw_constraints = true");
    modifier_tick(w, sk::kModifier, 0.016);
    const u64 from_skeleton = committed(g);
    blocks::remove(skeleton_rows, row);
    modifier_tick(w, sk::kModifier, 0.016);
    EXPECT("without a constraints field the gizmos of the skeleton asset's constraints are drawn, none once its row goes",
           from_skeleton > 0 && committed(g) == 0);
    sk::destroy(g);
  }

  {
    LogCapture log(spdlog::level::info);
    modifier_destroy(sk::kModifier, e);
    test_support::deliver_queued();
    test_support::settle_world(w);
    EXPECT("detaching the modifier destroys the pose and logs the detach",
           !sk::has(e) && !pose_valid(pose) && log.has("- detached a skeleton from `arm` (`" + std::to_string(e) + "`) in world `skeleton.test`"));
  }
  // A record a game makes without the modifier: nothing switched on or drawn, freed with the world.
  Entity loose = entity::create_named(w, sk_id("loose"));
  sk::add_entity(loose);
  const sk::EntitySkeleton* loose_record = ski::entity_record(loose);
  EXPECT("a record made by add_entity starts with no skeleton, drawing off and nothing drawn",
         loose_record && sk::get_skeleton(loose) == 0 && !loose_record->draw_skeleton && !loose_record->drawn &&
             pose_valid(sk::get_pose(loose)));
  const Pose loose_pose = sk::get_pose(loose);
  const Pose bare_pose = sk::get_pose(bare);
  destroy(w);
  process_pending_destroys();
  EXPECT("destroying the world frees the records still held, one made without the modifier too",
         !pose_valid(bare_pose) && !pose_valid(loose_pose));
  // The entity outlived its world: no record is made, found or destroyed through it.
  sk::add_entity(bare);
  sk::destroy(bare);
  EXPECT("an entity of a destroyed world holds no skeleton, pose or record",
         !sk::has(bare) && sk::get_skeleton(bare) == 0 && sk::get_pose(bare) == 0 && ski::entity_record(bare) == nullptr);
  pose_destroy(foreign);
  pose_destroy(before);
  if (own_draw) draw::shutdown();
}

// The skeleton field changed to a live handle (untagged, as scripts hold skeletons, in the live
// access mode), an asset id or both: the live handle comes first, and a destroyed handle or
// one tagged as another kind is passed over for the asset id.
void skeleton_field_handles_case() {
  render::test::SkeletalAssets assets;
  render::test::RecordingRenderer renderer{false};
  ScopedUniverse scope;
  const Skeleton arm_skel = assets.load(kSkeletonAssetType, "test: skeleton/arm", render::test::skeleton_bytes(arm()));
  const Skeleton other = assets.load(kSkeletonAssetType, "test: skeleton/other", render::test::skeleton_bytes(branching()));
  const Skeleton gone = assets.load(kSkeletonAssetType, "test: skeleton/gone", render::test::skeleton_bytes(arm()));
  // Its asset id stays registered to the destroyed handle.
  skeleton_destroy(gone);
  EXPECT("two skeletons load and a destroyed one is not valid",
         skeleton_valid(arm_skel) && skeleton_valid(other) && !skeleton_valid(gone) && arm_skel != other);
  World w = create(sk_id("skeleton.handles.test"));
  Entity e = entity::create_named(w, sk_id("handles"));
  modifier_create(sk::kModifier, e);
  test_support::settle_world(w);
  auto write = [&](u64 wide, ID32 asset, u32 word = 0) {
    ModifierView v = modifier::get_view(sk::kModifier, e);
    blocks::BlockFieldValue value;
    value.type = blocks::BlockFieldType::asset;
    value.as.asset = blocks::BlockAsset{asset, word, wide};
    blocks::field_set_value(v.data, v.instance, blocks::get_field_index(v.data, core::id32("skeleton")), -1, value);
    test_support::deliver_queued();
    test_support::settle_world(w);
  };
  const ID32 arm_id = sk_id("test: skeleton/arm");
  struct Case {
    const char* what;
    u64 wide;
    ID32 asset;
    Skeleton expect;
    u32 word = 0;  // the engine's plain handle
  };
  const Case cases[] = {
      {"a live handle alone binds that skeleton", other, 0, other},
      {"the engine's plain handle alone binds its skeleton", 0, 0, other, other},
      {"a destroyed plain handle beside an asset id is passed over for the id", 0, arm_id, arm_skel, gone},
      {"an asset id registered to a destroyed skeleton binds none", 0, sk_id("test: skeleton/gone"), 0},
      {"a live handle comes before the asset id", other, arm_id, other},
      {"an asset id alone binds the skeleton found by it", 0, arm_id, arm_skel},
      {"a destroyed handle beside an asset id is passed over for the id", gone, arm_id, arm_skel},
      {"a handle tagged as another kind beside an asset id is passed over for the id", core::tag(other, core::Tag::image), arm_id,
       arm_skel},
      {"a destroyed handle alone binds no skeleton", gone, 0, 0},
  };
  for (const Case& c : cases) {
    write(0, 0);
    const bool cleared = sk::get_skeleton(e) == 0;
    write(c.wide, c.asset, c.word);
    const Pose pose = sk::get_pose(e);
    EXPECT(c.what, cleared && sk::get_skeleton(e) == c.expect && (!c.expect || pose_data(pose)->skeleton == c.expect));
  }
  destroy(w);
  process_pending_destroys();
}

// --- full-body IK --------------------------------------------------------------------------

void fbik_case() {
  Stage st;
  Skeleton skel = st.skeleton("test: skeleton/humanoid", humanoid());
  Pose source = st.pose_of(skel);
  {
    PoseNode n = st.node(skel, fbik::kNode);
    Stage::params(n, Stage::input(source) +
                         "iterations = 60 damping = 0.5 effectors = [ { bone = \"j5\" target = [-1, 1, 0.3] weight_pos = 1 } "
                         "{ bone = \"j11\" target = [-0.4, -1.1, 0.3] weight_pos = 1 } ]");
    pose_graph_tick(st.graphs.back(), 0.016);
    const PoseData* out = pose_data(pose_node_pose(n));
    std::vector<glm::mat4> fresh(out->models.count);
    skeletal::LocalToModelJob::whole(*skeleton_get(skel), out->locals.items, out->locals.count, fresh.data(), fresh.size()).run();
    bool current = true;
    for (size_t j = 0; j < fresh.size(); ++j)
      for (i32 c = 0; c < 4; ++c) current = current && near3(glm::vec3(fresh[j][c]), glm::vec3(out->models[j][c]), 1e-5f);
    EXPECT("a hand and a foot meeting at the excluded root both end with current model matrices",
           current && glm::length(model_position(pose_node_pose(n), 5) - glm::vec3(-1, 1, 0.3f)) < 0.05f &&
               glm::length(model_position(pose_node_pose(n), 11) - glm::vec3(-0.4f, -1.1f, 0.3f)) < 0.05f);
  }

  // The pool finds a node's own slot before a free one ahead of it.
  {
    const u32 a = 0x7ff00001u, b = 0x7ff00002u, c = 0x7ff00003u;
    fbik::FbikNodeState* sa = fbik::state_for(a);
    fbik::FbikNodeState* sb = fbik::state_for(b);
    fbik::release_state(a);
    EXPECT("a node finds its own slot past a freed one", sa && sb && fbik::state_for(b) == sb);
    EXPECT("the freed slot goes to the next new node", fbik::state_for(c) == sa && sa->key == c);
    fbik::release_state(b);
    fbik::release_state(c);
  }

  // Forty nodes in turn: each fades in an effector switched on at its second update.
  const std::string effector_off = "effectors = [ { bone = \"j5\" target = [-1, 1, 0.3] weight_pos = 0 } ]";
  const std::string effector_on = "effectors = [ { bone = \"j5\" target = [-1, 1, 0.3] weight_pos = 1 } ]";
  const glm::vec3 rest_hand = model_position(source, 5);
  bool all_faded = true;
  for (i32 i = 0; i < 40; ++i) {
    PoseGraph g = 0;
    PoseNode n = st.node(skel, fbik::kNode, &g);
    Stage::params(n, Stage::input(source) + "iterations = 20 damping = 0.5 " + effector_off);
    pose_graph_tick(g, 0.01);
    Stage::params(n, effector_on);
    pose_graph_tick(g, 0.01);
    all_faded = all_faded && glm::length(model_position(pose_node_pose(n), 5) - rest_hand) < 0.05f;
    pose_graph_destroy(g);
    st.graphs.pop_back();
  }
  EXPECT("40 full-body IK nodes created and destroyed in turn each start a fade of their own", all_faded);
  {
    PoseGraph g = 0;
    PoseNode n = st.node(skel, fbik::kNode, &g);
    Stage::params(n, Stage::input(source) + "iterations = 20 damping = 0.5 " + effector_on);
    pose_graph_tick(g, 0.01);
    EXPECT("an effector already on at a node's first update does not fade",
           glm::length(model_position(pose_node_pose(n), 5) - glm::vec3(-1, 1, 0.3f)) < 0.05f);
    for (i32 k = 0; k < 20; ++k) pose_graph_tick(g, 0.01);
    EXPECT("the node keeps its target on later updates", glm::length(model_position(pose_node_pose(n), 5) - glm::vec3(-1, 1, 0.3f)) < 0.05f);
  }
  {
    PoseGraph g = 0;
    PoseNode n = st.node(skel, fbik::kNode, &g);
    Stage::params(n, Stage::input(source) + "iterations = 20 damping = 0.5 " + effector_off);
    pose_graph_tick(g, 0.01);
    Stage::params(n, effector_on);
    f32 previous = glm::length(model_position(source, 5) - glm::vec3(-1, 1, 0.3f));
    bool closing = true;
    for (i32 k = 0; k < 15; ++k) {
      pose_graph_tick(g, 0.01);
      const f32 d = glm::length(model_position(pose_node_pose(n), 5) - glm::vec3(-1, 1, 0.3f));
      closing = closing && d <= previous + 1e-3f;
      previous = d;
    }
    pose_graph_tick(g, 0.01);
    EXPECT("a fade closes on the target and reaches it after 0.15 s of node time",
           closing && glm::length(model_position(pose_node_pose(n), 5) - glm::vec3(-1, 1, 0.3f)) < 0.05f);
  }
  {
    PoseNode n = st.node(skel, fbik::kNode);
    Stage::params(n, Stage::input(source) + "effectors = [ { bone = \"nowhere\" weight_pos = 1 } ]");
    pose_set_skeleton(pose_node_pose(n), skel);
    turn(pose_node_pose(n), 3, glm::angleAxis(0.2f, glm::vec3(0, 0, 1)));
    pose_graph_tick(st.graphs.back(), 0.01);
    EXPECT("effectors on unknown bones leave the copied source", same_locals(pose_node_pose(n), source));
    PoseNode m = st.node(skel, fbik::kNode);
    Stage::params(m, effector_on);
    pose_set_skeleton(pose_node_pose(m), skel);
    turn(pose_node_pose(m), 3, glm::angleAxis(0.2f, glm::vec3(0, 0, 1)));
    Pose kept = st.pose_of(skel);
    pose_copy(pose_node_pose(m), kept);
    pose_graph_tick(st.graphs.back(), 0.01);
    EXPECT("without an input pose the node's pose is left as it was", same_locals(pose_node_pose(m), kept));
    // An input_pose number that names no pose: below 1, or the source's handle past 2^32.
    for (const std::string& value : {std::string("-1"), std::string("0.5"), std::to_string((f64)source + 4294967296.0)}) {
      PoseNode o = st.node(skel, fbik::kNode);
      Stage::params(o, "input_pose = " + value + " " + effector_on);
      pose_set_skeleton(pose_node_pose(o), skel);
      turn(pose_node_pose(o), 3, glm::angleAxis(0.2f, glm::vec3(0, 0, 1)));
      pose_copy(pose_node_pose(o), kept);
      pose_graph_tick(st.graphs.back(), 0.01);
      EXPECT("input_pose " + value + " names no pose: the node's pose is left as it was", same_locals(pose_node_pose(o), kept));
    }
    pose_destroy(kept);
  }
}

// The signed turn of a rotation about a unit axis (its twist part), in degrees.
f32 twist_degrees(const glm::quat& q, const glm::vec3& axis) {
  const f32 k = glm::dot(glm::vec3(q.x, q.y, q.z), axis);
  glm::quat t(q.w, axis.x * k, axis.y * k, axis.z * k);
  const f32 n = std::sqrt(t.w * t.w + t.x * t.x + t.y * t.y + t.z * t.z);
  if (n <= 0.0f) return 0.0f;
  if (t.w < 0.0f) t = glm::quat(-t.w, -t.x, -t.y, -t.z);
  const f32 a = 2.0f * std::acos(std::min(t.w / n, 1.0f)) * 57.29578f;
  return k < 0.0f ? -a : a;
}

// A node's own limits, one preset and axis at a time. Elbow and shoulder are locked, so only the
// spine (j1) turns the hand towards a target a turn of 120 degrees about y away; the spine's
// rotation turns about the row's axis alone (when `pure`), by a signed angle in [lo, hi], and
// reaches the target when the limit allows it. A hinge the solve pushes past its minimum stops
// there: at -5 about +x or +z, and so at +5 about them for the negative axes.
void fbik_limits_case() {
  Stage st;
  Skeleton skel = st.skeleton("test: skeleton/humanoid", humanoid());
  Pose source = st.pose_of(skel);
  const glm::vec3 goal(0.65f, 0.8f, 1.1258f);
  const std::string target = "effectors = [ { bone = \"j5\" target = [0.65, 0.8, 1.1258] weight_pos = 1 } ] ";
  const std::string locked = "{ bone = \"j3\" preset = \"locked\" } { bone = \"j4\" preset = \"locked\" } ";
  const glm::vec3 x(1, 0, 0), y(0, 1, 0), z(0, 0, 1);
  struct Row {
    const char* limit;
    glm::vec3 axis;
    bool pure;
    f32 lo, hi;  // the signed angle about axis, degrees
    bool reach;
  };
  const Row rows[] = {
      {"", y, false, -180, 180, true},
      {"{ bone = \"j1\" preset = \"locked\" }", y, true, -0.01f, 0.01f, false},
      {"{ bone = \"j1\" preset = \"ball\" stiffness = 1 }", y, true, -0.01f, 0.01f, false},
      {"{ bone = \"j1\" preset = \"ball\" }", y, false, -180, 180, true},
      {"{ bone = \"j1\" }", y, false, -45.01f, 45.01f, false},
      {"{ bone = \"j1\" preset = \"cone\" twist_limit = 10 }", y, false, 45.5f, 180, true},
      {"{ bone = \"j1\" preset = \"loose\" }", y, false, -90.01f, 90.01f, false},
      {"{ bone = \"j1\" preset = \"twist\" axis = \"z\" }", y, true, -45.01f, 45.01f, false},
      {"{ bone = \"j1\" preset = \"hinge\" axis = \"y\" min_angle = -10 max_angle = 100 }", y, true, -10.01f, 100.01f, false},
      {"{ bone = \"j1\" preset = \"hinge\" axis = \"neg_y\" min_angle = -10 max_angle = 100 }", y, true, -100.01f, -10.5f, false},
      {"{ bone = \"j1\" preset = \"hinge\" axis = \"z\" min_angle = -5 max_angle = 45 }", z, true, -5.01f, -4.99f, false},
      {"{ bone = \"j1\" preset = \"hinge\" axis = \"neg_z\" min_angle = -5 max_angle = 45 }", z, true, 4.99f, 5.01f, false},
      {"{ bone = \"j1\" preset = \"hinge\" axis = \"x\" min_angle = -5 max_angle = 45 }", x, true, -5.01f, -4.99f, false},
      {"{ bone = \"j1\" preset = \"hinge\" axis = \"neg_x\" min_angle = -5 max_angle = 45 }", x, true, 4.99f, 5.01f, false},
      {"{ bone = \"j1\" preset = \"planar\" axis = \"y\" }", y, true, 45.5f, 180, true},
      {"{ bone = \"j1\" preset = \"hinge\" axis = \"vector\" custom_axis = [0, 2, 0] min_angle = -10 max_angle = 100 }", y, true,
       -10.01f, 100.01f, false},
  };
  for (const Row& r : rows) {
    PoseNode n = st.node(skel, fbik::kNode);
    Stage::params(n, Stage::input(source) + "iterations = 60 damping = 0.2 " + target + "limits = [ " + locked + r.limit + " ]");
    pose_graph_tick(st.graphs.back(), 0.016);
    const glm::quat q = local_rotation(pose_node_pose(n), 1);
    const f32 along = glm::dot(glm::vec3(q.x, q.y, q.z), r.axis);
    const bool pure = glm::length(glm::vec3(q.x, q.y, q.z) - along * r.axis) < 1e-4f;
    const f32 angle = twist_degrees(q, r.axis);
    const bool reached = glm::length(model_position(pose_node_pose(n), 5) - goal) < 0.05f;
    EXPECT(std::string("fbik limits/the spine under `") + r.limit + "` turns " + std::to_string(angle) + " degrees" +
               (pure ? " about its axis alone" : "") + (reached ? ", hand at the target" : ""),
           (pure || !r.pure) && angle >= r.lo && angle <= r.hi && reached == r.reach);
  }

  // The skeleton's constraint set limits the solve as well: its locked spine holds the hand back,
  // and a node limit on the spine replaces the set's entry for it.
  {
    const blocks::BlockStruct constraint_rows = st.rows_of(kSkeletonConstraintsAssetType, "vorn: asset/skeleton_constraints.block",
                                                           "modules/vorn/assets/asset/skeleton_constraints.block.vn");
    const u32 set = st.load_row(kSkeletonConstraintsAssetType, constraint_rows, "test: constraints/spine",
                                "joints = [ { bone = \"j1\" preset = \"locked\" } { bone = \"nowhere\" preset = \"ball\" } ]");
    Skeleton held = st.skeleton("test: skeleton/humanoid.held", humanoid());
    skeleton_set_constraints(held, set);
    Pose held_source = st.pose_of(held);
    struct SetRow {
      const char* what;
      std::string limits;
      bool turns;
    };
    const SetRow set_rows[] = {
        {"the set's locked spine holds the hand back", locked, false},
        {"a node's ball on the spine replaces the set's lock", locked + "{ bone = \"j1\" preset = \"ball\" }", true},
    };
    for (const SetRow& r : set_rows) {
      PoseNode n = st.node(held, fbik::kNode);
      Stage::params(n, Stage::input(held_source) + "iterations = 60 damping = 0.2 " + target + "limits = [ " + r.limits + " ]");
      pose_graph_tick(st.graphs.back(), 0.016);
      const f32 angle = std::fabs(twist_degrees(local_rotation(pose_node_pose(n), 1), y));
      const bool reached = glm::length(model_position(pose_node_pose(n), 5) - goal) < 0.05f;
      EXPECT(std::string("fbik constraint set/") + r.what + " (spine " + std::to_string(angle) + " degrees)",
             set && pose_data(held_source)->constraints == set && (r.turns ? angle > 45.0f && reached : angle < 0.01f && !reached));
    }
    pose_destroy(held_source);
  }

  // The debug switch logs what went in and what came out; a damping that is not a number skips
  // the node with one warning and leaves the copied source.
  {
    PoseNode n = st.node(skel, fbik::kNode);
    Stage::params(n, Stage::input(source) + "iterations = 60 damping = 0.2 debug = true " + target + "limits = [ " + locked +
                         "{ bone = \"j1\" preset = \"planar\" axis = \"y\" } ]");
    LogCapture log(spdlog::level::info);
    pose_graph_tick(st.graphs.back(), 0.016);
    EXPECT("fbik debug/logs the solve with its limits, its effector in and out, each active joint",
           log.has("vorn / fbik / === solve active=4 iters=60 damp=0.2 thr=0.001 root=0 limits=3") &&
               log.has("vorn / fbik / IN  eff[0] joint=5 w_pos=1 w_rot=0 target=(0.65, 0.8, 1.1258)") &&
               log.has("vorn / fbik / OUT eff[0] joint=5 achieved=(") && log.has("vorn / fbik / IN  joint[0]=1 local_rot=(0, 0, 0, 1)") &&
               log.has("vorn / fbik / OUT joint[3]=5 local_rot=") && !log.has("eff[1]") && !log.has("joint[4]"));
  }
  // Each number a game gives the node not finite: the damping or threshold NaN, an effector's
  // target, rotation or weights past the float range.
  struct NotFinite {
    const char* what;
    std::string params;
    ID32 nan_field;  // set to NaN after the params, 0 for none
  };
  const std::string bone = "effectors = [ { bone = \"j5\" ";
  const NotFinite not_finite[] = {
      {"a damping", target, fbik::kFieldDamping},
      {"a threshold", target, core::id32("threshold")},
      {"an effector target", bone + "target = [0.65, 1e39, 1.1258] weight_pos = 1 } ]", 0},
      {"an effector rotation", bone + "target = [0.65, 0.8, 1.1258] rotation = [0, 0, 1e39, 1] weight_pos = 1 } ]", 0},
      {"an effector position weight", bone + "target = [0.65, 0.8, 1.1258] weight_pos = 1e39 } ]", 0},
      {"an effector rotation weight", bone + "target = [0.65, 0.8, 1.1258] weight_pos = 1 weight_rot = -1e39 } ]", 0},
  };
  for (const NotFinite& c : not_finite) {
    ski::reset_warnings();
    PoseNode n = st.node(skel, fbik::kNode);
    Stage::params(n, Stage::input(source) + c.params);
    if (c.nan_field)
      blocks::field_set<f64>(pose_node_block(n), Stage::row(n), blocks::get_field_index(pose_node_block(n), c.nan_field), -1,
                             std::nan(""));
    pose_set_skeleton(pose_node_pose(n), skel);
    LogCapture log(spdlog::level::warn);
    pose_graph_tick(st.graphs.back(), 0.016);
    pose_graph_tick(st.graphs.back(), 0.016);
    const i32 lines = occurrences(log.text(), "a target, pole or weight is not a number, node skipped");
    EXPECT(std::string("fbik/") + c.what + " that is not finite skips the node with one warning (" + std::to_string(lines) + " lines)",
           lines == 1 && same_locals(pose_node_pose(n), source));
  }
  {
    // include_root: the root joins the solve and turns; without it the root keeps its rotation.
    const std::string far = "iterations = 60 damping = 0.2 effectors = [ { bone = \"j5\" target = [-0.4, 1.6, 1.2] weight_pos = 1 } ] ";
    f32 turned[2] = {0, 0}, miss[2] = {0, 0};
    for (int with_root = 0; with_root < 2; ++with_root) {
      PoseNode n = st.node(skel, fbik::kNode);
      Stage::params(n, Stage::input(source) + far + (with_root ? "include_root = true" : "include_root = false"));
      pose_graph_tick(st.graphs.back(), 0.016);
      const glm::quat q = local_rotation(pose_node_pose(n), 0);
      turned[with_root] = 1.0f - std::fabs(q.w);
      miss[with_root] = glm::length(model_position(pose_node_pose(n), 5) - glm::vec3(-0.4f, 1.6f, 1.2f));
    }
    EXPECT("fbik/include_root turns the root to bring the hand nearer; without it the root keeps its rotation (" +
               std::to_string(turned[0]) + " " + std::to_string(turned[1]) + ", " + std::to_string(miss[0]) + " " +
               std::to_string(miss[1]) + ")",
           turned[0] < 1e-6f && turned[1] > 1e-4f && miss[1] < miss[0]);
  }
  {
    // An effector on the root itself: with the root included its rotation goal turns the root.
    const glm::quat goal = glm::angleAxis(1.2f, glm::normalize(glm::vec3(0.2f, 1, 0.3f)));
    PoseNode n = st.node(skel, fbik::kNode);
    Stage::params(n, Stage::input(source) + "iterations = 60 damping = 0.2 include_root = true effectors = [ { bone = \"j0\" rotation = [" +
                         std::to_string(goal.x) + ", " + std::to_string(goal.y) + ", " + std::to_string(goal.z) + ", " +
                         std::to_string(goal.w) + "] weight_rot = 1 } ]");
    pose_graph_tick(st.graphs.back(), 0.016);
    EXPECT("fbik/a rotation goal on the root turns the root when it is included",
           std::fabs(glm::dot(local_rotation(pose_node_pose(n), 0), goal)) > 0.999f);
  }
}

// Long chains: an effector whose chain holds more than 64 joints solves the 64 nearest it, warned
// once; an effector on joint 256 or above is skipped, warned once.
void fbik_long_chains_case() {
  Stage st;
  for (const i32 joints : {70, 260}) {
    std::vector<i32> parents;
    for (i32 j = 0; j < joints; ++j) parents.push_back(j - 1);
    Skeleton skel = st.skeleton(joints == 70 ? "test: skeleton/chain70" : "test: skeleton/chain260",
                                raw_of(parents, std::vector<glm::vec3>((size_t)joints, glm::vec3(0.1f, 0, 0))));
    Pose source = st.pose_of(skel);
    const i32 tip = joints - 1;
    const glm::vec3 rest = model_position(source, tip);
    const glm::vec3 goal = rest + glm::vec3(-1.0f, 1.0f, 0.0f);
    PoseNode n = st.node(skel, fbik::kNode);
    Stage::params(n, Stage::input(source) + "iterations = 30 damping = 0.5 effectors = [ { bone = \"j" + std::to_string(tip) +
                         "\" target = [" + std::to_string(goal.x) + ", " + std::to_string(goal.y) + ", 0] weight_pos = 1 } ]");
    const char* line = joints == 70 ? "effector chains hold more than 64 joints, the rest left out" : "an effector on joint 256 or above is skipped";
    const i32 lines = vorn::test::count_problem_lines(line, [&] {
      pose_graph_tick(st.graphs.back(), 0.016);
      pose_graph_tick(st.graphs.back(), 0.016);
    });
    const glm::vec3 now = model_position(pose_node_pose(n), tip);
    if (joints == 70) {
      // The first six joints stay as they were: only the 64 below them turn.
      bool top_still = true;
      for (i32 j = 0; j < 6; ++j) top_still = top_still && near(glm::dot(local_rotation(pose_node_pose(n), j), kIdentity), 1.0f, 1e-5f);
      EXPECT("fbik long chains/a chain of 70 joints is solved over the 64 nearest the effector, warned once",
             lines == 1 && glm::length(now - goal) < 0.05f && top_still &&
                 !near(glm::dot(local_rotation(pose_node_pose(n), 6), kIdentity), 1.0f, 1e-5f));
    } else {
      EXPECT("fbik long chains/an effector on joint 259 is skipped, warned once", lines == 1 && same_locals(pose_node_pose(n), source));
    }
  }
}

void register_world_skeleton_nodes() {
  vorn::test::register_test("world.skeleton.nodes", "ccd chains, iterations, twists and falloff", ccd_case);
  vorn::test::register_test("world.skeleton.nodes", "aim and two-bone job refusals", jobs_case);
  vorn::test::register_test("world.skeleton.nodes", "two-bone and aim nodes", nodes_case);
  vorn::test::register_test("world.skeleton.nodes", "constraint gizmos and bones", gizmos_case);
  vorn::test::register_test("world.skeleton.nodes", "the skeleton modifier", modifier_case);
  vorn::test::register_test("world.skeleton.nodes", "skeleton field handles", skeleton_field_handles_case);
  vorn::test::register_test("world.skeleton.nodes", "full-body IK write-back and fades", fbik_case);
  vorn::test::register_test("world.skeleton.nodes", "full-body IK limits of the node", fbik_limits_case);
  vorn::test::register_test("world.skeleton.nodes", "full-body IK over long chains", fbik_long_chains_case);
}
VORN_TEST_REGISTRAR(register_world_skeleton_nodes);

}}  // namespace VORN_UNIT

}  // namespace vorn::world::skeleton_nodes_test
