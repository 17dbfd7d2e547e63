// Inverse kinematics: one full-body IK pass (8 effectors on the tips of eight 8-joint limbs, 64
// active joints, 6 iterations: discovery, unpacking, the solve, the write-back and the models;
// target: under 0.2 ms), beside CCD bringing the same 8 tips to the same targets, one limb after
// another with 6 iterations each, on the same skeleton in the same run.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "core/runtime/core/vn/memory.h"
#include "core/runtime/render/vorn.render.skeleton.h"
#include "core/runtime/world/mesh/vorn.world.fbik.internal.h"
#include "core/runtime/world/mesh/vorn.world.skeleton.internal.h"

namespace { namespace VORN_UNIT {

using namespace vorn;
namespace fbik = vorn::world::fbik;
namespace ski = vorn::world::skeleton::internal;

constexpr i32 kLimbs = 8;
constexpr i32 kLimbJoints = 8;

vn::Allocator* bench_allocator() {
  if (!vn::default_allocator()) vn::memory_init(1u << 24);
  return vn::default_allocator();
}

// A root with eight limbs of eight joints, fanned out around it.
struct Rig {
  skeletal::Skeleton skeleton{bench_allocator()};
  render::PoseData pose;
  glm::vec3 targets[kLimbs];
  i32 tips[kLimbs];
  i32 bases[kLimbs];

  Rig() {
    skeletal::RawSkeleton raw;
    raw.joints.push_back({"root", skeletal::kNoParent, skeletal::Transform{}});
    for (i32 l = 0; l < kLimbs; ++l) {
      const f32 angle = 6.2831853f * (f32)l / (f32)kLimbs;
      for (i32 k = 0; k < kLimbJoints; ++k) {
        skeletal::Transform t;
        t.translation = k == 0 ? glm::vec3(std::cos(angle), std::sin(angle), 0.0f) * 0.2f : glm::vec3(0.0f, 0.25f, 0.0f);
        t.rotation = k == 0 ? glm::angleAxis(angle, glm::vec3(0, 0, 1)) : glm::quat(1, 0, 0, 0);
        const i32 parent = k == 0 ? 0 : (i32)raw.joints.size() - 1;
        raw.joints.push_back({"l" + std::to_string(l) + "_" + std::to_string(k), parent, t});
      }
      bases[l] = 1 + l * kLimbJoints;
      tips[l] = bases[l] + kLimbJoints - 1;
    }
    skeletal::build_skeleton(raw, skeleton);
    pose.models = vn::Array<glm::mat4>(bench_allocator());
    pose.locals = vn::Array<skeletal::SoaTransform>(bench_allocator());
    vn::array::resize(pose.models, (u64)skeleton.joint_count());
    vn::array::resize(pose.locals, skeleton.rest.count);
    reset();
    for (i32 l = 0; l < kLimbs; ++l) {
      const glm::vec3 tip(pose.models[tips[l]][3]);
      targets[l] = tip * 0.7f + glm::vec3(-tip.y, tip.x, 0.0f) * 0.3f;  // in the limbs' plane, where CCD's twists reach
    }
  }
  void reset() {
    memcpy((void*)pose.locals.items, skeleton.rest.items, skeleton.rest.count * sizeof(skeletal::SoaTransform));
    skeletal::LocalToModelJob::whole(skeleton, pose.locals.items, pose.locals.count, pose.models.items, pose.models.count)
        .run();
  }
};

// What the node does after reading its parameters.
void fbik_pass(Rig& rig, const fbik::FbikEffector* effectors) {
  const i32 joints = rig.skeleton.joint_count();
  vn::Array<i32> active(vn::scratch_allocator());
  i32 effector_joints[kLimbs];
  for (i32 i = 0; i < kLimbs; ++i) effector_joints[i] = effectors[i].joint;
  fbik::discover_joints(rig.skeleton.parents.items, joints, effector_joints, kLimbs, false, active);
  std::sort(active.begin(), active.end());
  glm::mat4 models[fbik::kMaxJoints];
  memcpy((void*)models, rig.pose.models.items, sizeof(glm::mat4) * (size_t)joints);
  fbik::FbikTransform working[fbik::kMaxActive], reference[fbik::kMaxActive];
  fbik::read_locals(rig.pose.locals.items, rig.pose.locals.count, active, working);
  fbik::read_locals(rig.pose.locals.items, rig.pose.locals.count, active, reference);
  fbik::solve(rig.skeleton.parents.items, joints, active, working, models, reference, effectors, kLimbs, nullptr, 0,
              fbik::FbikParams{6, 0.5f, 0.001f});
  fbik::write_rotations(working, active, rig.pose.locals.items, rig.pose.locals.count);
  skeletal::LocalToModelJob job = skeletal::LocalToModelJob::whole(rig.skeleton, rig.pose.locals.items, rig.pose.locals.count,
                                                                   rig.pose.models.items, rig.pose.models.count);
  job.from = fbik::common_ancestor(rig.skeleton.parents.items, joints, active);
  job.run();
}

f32 total_error(const Rig& rig) {
  f32 e = 0.0f;
  for (i32 l = 0; l < kLimbs; ++l) e += glm::length(glm::vec3(rig.pose.models[rig.tips[l]][3]) - rig.targets[l]);
  return e;
}

void BM_fbik_8_effectors_64_joints(benchmark::State& state) {
  Rig rig;
  fbik::FbikEffector effectors[kLimbs];
  for (i32 l = 0; l < kLimbs; ++l)
    effectors[l] = fbik::FbikEffector{rig.tips[l], rig.targets[l], glm::quat(1, 0, 0, 0), 1.0f, 0.0f};
  for (auto _ : state) {
    rig.reset();
    fbik_pass(rig, effectors);
    benchmark::DoNotOptimize(rig.pose.models.items);
    benchmark::ClobberMemory();
  }
  state.counters["tip_error"] = total_error(rig);
  state.SetItemsProcessed(state.iterations() * kLimbs);
}
BENCHMARK(BM_fbik_8_effectors_64_joints)->Unit(benchmark::kMicrosecond);

// The reference: CCD on each limb in turn (below its first joint), 6 iterations.
void BM_ccd_8_limbs_64_joints(benchmark::State& state) {
  Rig rig;
  for (auto _ : state) {
    rig.reset();
    for (i32 l = 0; l < kLimbs; ++l) {
      ski::CcdSettings s;
      s.base = rig.bases[l] + 1;  // the limb's first joint holds its fan turn, past CCD's 40-degree limit
      s.tip = rig.tips[l];
      s.target = rig.targets[l];
      s.max_iterations = 6;
      ski::ccd_solve(rig.skeleton, rig.pose, s);
    }
    benchmark::DoNotOptimize(rig.pose.models.items);
    benchmark::ClobberMemory();
  }
  state.counters["tip_error"] = total_error(rig);
  state.SetItemsProcessed(state.iterations() * kLimbs);
}
BENCHMARK(BM_ccd_8_limbs_64_joints)->Unit(benchmark::kMicrosecond);

}}  // namespace VORN_UNIT
