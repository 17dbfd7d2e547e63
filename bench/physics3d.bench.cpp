// The 3D rigid-body layer's step beside Bullet's own: 1,000 boxes resting in a grid on a static
// plane, one 1/60 s step per iteration, the same scene built both ways in the same run.

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include <btBulletDynamicsCommon.h>

#include "core/runtime/world/rigid3d/vorn.rigid3d.h"

namespace {

using namespace vorn;

constexpr int kSide = 10;   // 10 × 10 × 10 boxes
constexpr double kDt = 1.0 / 60.0;

glm::dvec3 box_at(int i) {
  int x = i % kSide, z = (i / kSide) % kSide, y = i / (kSide * kSide);
  return glm::dvec3((x - kSide / 2) * 1.1, 0.5 + y * 1.0, (z - kSide / 2) * 1.1);
}

void BM_Rigid3dStep1000Boxes(benchmark::State& state) {
  rigid3d::WorldId world = rigid3d::create_world({});
  rigid3d::BodySettings ground;
  ground.shape = rigid3d::make_plane({0.0, 1.0, 0.0}, 100.0, 1.0);
  ground.motion_type = rigid3d::MotionType::is_static;
  std::vector<rigid3d::BodyId> ids{rigid3d::create_body(world, ground)};
  rigid3d::ShapeRef box = rigid3d::make_box({0.5, 0.5, 0.5});
  for (int i = 0; i < kSide * kSide * kSide; ++i) {
    rigid3d::BodySettings s;
    s.shape = box;
    s.position = box_at(i);
    s.allow_sleeping = false;
    ids.push_back(rigid3d::create_body(world, s));
  }
  rigid3d::add_bodies(world, ids.data(), (u32)ids.size(), rigid3d::Activation::activate);
  rigid3d::world_step(world, kDt, 1);  // contacts made
  for (auto _ : state) rigid3d::world_step(world, kDt, 1);
  rigid3d::destroy_world(world);
}
BENCHMARK(BM_Rigid3dStep1000Boxes)->Unit(benchmark::kMillisecond);

// The reference: Bullet's own world and stepSimulation with one fixed substep.
void BM_BulletStepSimulation1000Boxes(benchmark::State& state) {
  btDefaultCollisionConfiguration config;
  btCollisionDispatcher dispatcher(&config);
  btDbvtBroadphase broadphase;
  btSequentialImpulseConstraintSolver solver;
  btDiscreteDynamicsWorld world(&dispatcher, &broadphase, &solver, &config);
  world.setGravity(btVector3(0.0, -9.81, 0.0));
  btBoxShape slab(btVector3(100.0, 0.5, 100.0));
  btRigidBody ground(btRigidBody::btRigidBodyConstructionInfo(0.0, nullptr, &slab));
  ground.setWorldTransform(btTransform(btQuaternion::getIdentity(), btVector3(0.0, -0.5, 0.0)));
  world.addRigidBody(&ground);
  btBoxShape cube(btVector3(0.5, 0.5, 0.5));
  btVector3 inertia;
  cube.calculateLocalInertia(1000.0, inertia);
  std::vector<std::unique_ptr<btRigidBody>> bodies;
  for (int i = 0; i < kSide * kSide * kSide; ++i) {
    btRigidBody::btRigidBodyConstructionInfo info(1000.0, nullptr, &cube, inertia);
    glm::dvec3 at = box_at(i);
    info.m_startWorldTransform = btTransform(btQuaternion::getIdentity(), btVector3(at.x, at.y, at.z));
    bodies.push_back(std::make_unique<btRigidBody>(info));
    bodies.back()->setActivationState(DISABLE_DEACTIVATION);
    world.addRigidBody(bodies.back().get());
  }
  world.stepSimulation(kDt, 1, kDt);
  for (auto _ : state) world.stepSimulation(kDt, 1, kDt);
  for (auto& b : bodies) world.removeRigidBody(b.get());
  world.removeRigidBody(&ground);
}
BENCHMARK(BM_BulletStepSimulation1000Boxes)->Unit(benchmark::kMillisecond);

}  // namespace
