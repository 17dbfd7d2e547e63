// The 3D rigid-body layer's step beside Bullet's own: 1,000 boxes resting in a grid on a static
// plane, one 1/60 s step per iteration, the same scene built both ways in the same run. The 3D
// world's transfer of 10,000 unmoved bodies (target: under 1 ms, none woken) beside a plain loop
// reading the same world transforms; a static compound of 1,000 colliders rebuilt (target:
// under 5 ms) beside building the same compound with Bullet directly. 10,000 closest-hit rays
// among 1,000 bodies through the layer (target: under 5 ms, within 1.2x) beside Bullet's
// `rayTest` for the same rays; one step of 2,000 touching pairs with the world's contact
// listener writing its rows (target: under 2 ms more) beside the same step without a listener.
// 100 virtual characters walking over a 10,000-triangle mesh level, one tick each (target:
// under 2 ms) beside Bullet's kinematic character controller moving 100 the same way. The vehicle
// work of one step for 20 four-wheeled cars with ray testers (target: under 1 ms) beside Bullet's
// raycast vehicle updating the same 20 (it does less: no engine, gears or curves; no ratio set).
// A chain of 100 hinged boxes, one step (target: within 1.2x) beside the same chain on Bullet's own
// hinges; the joint tick over 5,000 built hinges (target: under 1 ms); 1,000 breaks delivered to
// 1,000 entity listeners (target: under 2 ms) beside copying the same rows into one block.
// 1,000 closest-hit rays cast from Wren through Physics3D (target: under 2 ms above the
// layer's own rays) beside the same rays from C++ through the world and through the layer.

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <btBulletDynamicsCommon.h>
#include <BulletCollision/CollisionDispatch/btGhostObject.h>
#include <BulletDynamics/Character/btKinematicCharacterController.h>
#include <BulletDynamics/Vehicle/btRaycastVehicle.h>

#include "bench/bench.world.h"
#include "core/runtime/script/vorn.script.h"
#include "core/runtime/blocks/vorn.blocks.tests.h"
#include "core/runtime/world/physics/rigid3d/vorn.rigid3d.character.h"
#include "core/runtime/world/physics/rigid3d/vorn.rigid3d.h"
#include "core/runtime/world/physics/rigid3d/vorn.rigid3d.joints.h"
#include "core/runtime/world/physics/rigid3d/vorn.rigid3d.vehicle.h"
#include "core/runtime/world/vorn.world.internal.h"
#include "core/runtime/world/physics/vorn.world.physics.joints.h"
#include "core/runtime/world/physics/vorn.world.physics.h"
#include "core/runtime/world/physics/vorn.world.physics3D.h"
#include "core/runtime/world/vorn.world.transform.system.h"

namespace { namespace VORN_UNIT {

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
  state.SetItemsProcessed(state.iterations() * kSide * kSide * kSide);
  rigid3d::destroy_world(world);
}
BENCHMARK(BM_Rigid3dStep1000Boxes)->Unit(benchmark::kMillisecond);

// A Bullet world with gravity and a static slab whose top is at y = 0, and the dynamic boxes
// added to it (never sleeping), all taken out again at the end.
struct BulletFloorWorld {
  btDefaultCollisionConfiguration config;
  btCollisionDispatcher dispatcher{&config};
  btDbvtBroadphase broadphase;
  btSequentialImpulseConstraintSolver solver;
  btDiscreteDynamicsWorld world{&dispatcher, &broadphase, &solver, &config};
  btBoxShape slab;
  btRigidBody ground{btRigidBody::btRigidBodyConstructionInfo(0.0, nullptr, &slab)};
  std::vector<std::unique_ptr<btRigidBody>> bodies;
  explicit BulletFloorWorld(double half_size) : slab(btVector3(half_size, 0.5, half_size)) {
    world.setGravity(btVector3(0.0, -9.81, 0.0));
    ground.setWorldTransform(btTransform(btQuaternion::getIdentity(), btVector3(0.0, -0.5, 0.0)));
    world.addRigidBody(&ground);
  }
  ~BulletFloorWorld() {
    for (auto& b : bodies) world.removeRigidBody(b.get());
    world.removeRigidBody(&ground);
  }
  btRigidBody* add(btBoxShape& box, double mass, glm::dvec3 at) {
    btVector3 inertia;
    box.calculateLocalInertia(mass, inertia);
    btRigidBody::btRigidBodyConstructionInfo info(mass, nullptr, &box, inertia);
    info.m_startWorldTransform = btTransform(btQuaternion::getIdentity(), btVector3(at.x, at.y, at.z));
    bodies.push_back(std::make_unique<btRigidBody>(info));
    bodies.back()->setActivationState(DISABLE_DEACTIVATION);
    world.addRigidBody(bodies.back().get());
    return bodies.back().get();
  }
};

// The reference: Bullet's own world and stepSimulation with one fixed substep.
void BM_BulletStepSimulation1000Boxes(benchmark::State& state) {
  BulletFloorWorld b(100.0);
  btBoxShape cube(btVector3(0.5, 0.5, 0.5));
  for (int i = 0; i < kSide * kSide * kSide; ++i) b.add(cube, 1000.0, box_at(i));
  b.world.stepSimulation(kDt, 1, kDt);
  for (auto _ : state) b.world.stepSimulation(kDt, 1, kDt);
  state.SetItemsProcessed(state.iterations() * kSide * kSide * kSide);
}
BENCHMARK(BM_BulletStepSimulation1000Boxes)->Unit(benchmark::kMillisecond);

}}  // namespace VORN_UNIT

namespace { namespace VORN_UNIT {

// A world with `count` body3D entities, each with a sphere collider on itself, or one body
// with `count` box colliders on child entities (compound).
struct World3DScene {
  world::Universe* u = nullptr;
  world::World w = 0;
  std::vector<world::Entity> bodies;
  world::Entity compound = 0;

  World3DScene(u32 count, bool one_compound) {
    bench::start_world_modules();
    u = bench::init_universe();
    world::transform::define_change_block();
    w = world::create(strings::add("bench.physics3D"));
    settle();
    if (one_compound) {
      compound = body_at(glm::vec3(0.0f), "motion_type = \"is_static\"");
      for (u32 i = 0; i < count; ++i) {
        world::Entity c = world::entity::create(w);
        world::transform::make_with(c, glm::vec3((f32)(i % 40) * 1.5f, 0.0f, (f32)(i / 40) * 1.5f), glm::quat(1, 0, 0, 0), glm::vec3(1.0f));
        add_collider(c, compound, world::Collider3DKind::box, "size = [1 1 1]");
      }
    } else {
      for (u32 i = 0; i < count; ++i) {
        world::Entity e = body_at(glm::vec3((f32)(i % 100) * 3.0f, 0.0f, (f32)(i / 100) * 3.0f), "motion_type = \"is_static\"");
        add_collider(e, e, world::Collider3DKind::sphere, "radius = 0.5");
        bodies.push_back(e);
      }
    }
    settle();
    world::physics3D_resolve(w);
  }
  static auto fields(const std::string& f) {
    return [f](const world::ModifierInitInfo& info) {
      std::string text = "{ " + f + " }";
      if (info.valid) blocks::parse_fields_vn_text(info.data, info.instance, text.data(), text.size());
    };
  }
  world::Entity body_at(glm::vec3 p, const std::string& body) {
    world::Entity e = world::entity::create(w);
    world::transform::make_with(e, p, glm::quat(1, 0, 0, 0), glm::vec3(1.0f));
    world::modifier_create(world::kBody3DModifier, e, fields(body));
    return e;
  }
  void add_collider(world::Entity c, world::Entity body, world::Collider3DKind kind, const std::string& f) {
    world::modifier_create(world::collider3D_type(kind), c, [c, body, f](const world::ModifierInitInfo& info) {
      if (!info.valid) return;
      std::string text = "{ " + f + " }";
      blocks::parse_fields_vn_text(info.data, info.instance, text.data(), text.size());
      vn::Array<UUID> path(vn::default_allocator());
      vn::array::push(path, world::entity::get_uuid(body));
      blocks::BlockFieldValue link;
      link.type = blocks::BlockFieldType::link;
      link.as.link = {};
      link.as.link.address = blocks::make_address(path);
      blocks::field_set_value(info.data, info.instance, blocks::get_field_index(info.data, core::id32("body")), -1, link);
      (void)c;
    });
  }
  void settle() {
    for (int i = 0; i < 2; ++i) {
      frame::flush_tick_queue();
      wire::dispatch();
      world::resolve_all(*world::get_data(w));
    }
    blocks::end_frame();
  }
  world::WorldData& data() { return *world::get_data(w); }
  world::Physics3DData& phys() { return *world::physics3D_data(w); }
  ~World3DScene() {
    world::destroy(w);
    world::before_end();
    bench::shutdown_universe(u);
  }
};

void BM_Physics3DTransferUnmoved10000(benchmark::State& state) {
  World3DScene s(10000, false);
  for (auto _ : state) world::physics3D_transfer_in(s.data(), s.phys());
  u32 awake = 0;
  for (world::Entity e : s.bodies) awake += rigid3d::body_is_active(s.phys().system, {world::body3D_record(s.data(), e)->body_id});
  state.counters["woken"] = awake;
  state.SetItemsProcessed(state.iterations() * (int64_t)s.bodies.size());
}
BENCHMARK(BM_Physics3DTransferUnmoved10000)->Unit(benchmark::kMillisecond);

// Reference: a plain loop reading the same 10,000 world transforms.
void BM_Physics3DTransferReferenceRead10000(benchmark::State& state) {
  World3DScene s(10000, false);
  for (auto _ : state) {
    f32 sum = 0.0f;
    for (world::Entity e : s.bodies) {
      const glm::vec3 p = world::transform::get_pos_world(e);
      const glm::quat q = world::transform::get_rotation_world(e);
      sum += p.x + q.w;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * (int64_t)s.bodies.size());
}
BENCHMARK(BM_Physics3DTransferReferenceRead10000)->Unit(benchmark::kMillisecond);

void BM_Physics3DCompound1000Rebuild(benchmark::State& state) {
  World3DScene s(1000, true);
  world::Body3DData* body = world::body3D_record(s.data(), s.compound);
  for (auto _ : state) {
    rigid3d::ShapeRef shape = world::body3D_build_shape(s.data(), *body);
    rigid3d::body_set_shape(s.phys().system, {body->body_id}, shape, rigid3d::Activation::dont_activate);
    benchmark::DoNotOptimize(shape.get());
  }
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_Physics3DCompound1000Rebuild)->Unit(benchmark::kMillisecond);

// Reference: the same 1,000 boxes put into a compound with Bullet directly.
void BM_BulletCompound1000Build(benchmark::State& state) {
  btBoxShape box(btVector3(0.5, 0.5, 0.5));
  for (auto _ : state) {
    btCompoundShape compound(true, 1000);
    for (int i = 0; i < 1000; ++i) {
      btTransform t;
      t.setIdentity();
      t.setOrigin(btVector3((i % 40) * 1.5, 0.0, (i / 40) * 1.5));
      compound.addChildShape(t, &box);
    }
    benchmark::DoNotOptimize(compound.getNumChildShapes());
  }
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_BulletCompound1000Build)->Unit(benchmark::kMillisecond);

}}  // namespace VORN_UNIT

namespace { namespace VORN_UNIT {

// 1,000 static boxes on a 10 x 10 x 10 grid 3 m apart, and 10,000 rays down through the grid
// from points above it (a fixed sequence), most of them hitting a box.
constexpr int kRayBodies = 1000;
constexpr int kRays = 10000;

glm::dvec3 grid_at(int i) { return glm::dvec3((i % 10) * 3.0, (i / 100) * 3.0, ((i / 10) % 10) * 3.0); }

std::vector<glm::dvec3> ray_origins() {
  std::vector<glm::dvec3> out;
  u32 seed = 12345;
  auto next = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return (f64)(seed >> 8) / (f64)(1u << 24);
  };
  for (int i = 0; i < kRays; ++i) out.push_back(glm::dvec3(next() * 28.0 - 0.5, 40.0, next() * 28.0 - 0.5));
  return out;
}

void BM_Rigid3dRayClosest10000(benchmark::State& state) {
  rigid3d::WorldId world = rigid3d::create_world({});
  rigid3d::ShapeRef box = rigid3d::make_box({0.6, 0.6, 0.6});
  std::vector<rigid3d::BodyId> ids;
  for (int i = 0; i < kRayBodies; ++i) {
    rigid3d::BodySettings s;
    s.shape = box;
    s.position = grid_at(i);
    s.motion_type = rigid3d::MotionType::is_static;
    ids.push_back(rigid3d::create_body(world, s));
  }
  rigid3d::add_bodies(world, ids.data(), (u32)ids.size(), rigid3d::Activation::dont_activate);
  const std::vector<glm::dvec3> origins = ray_origins();
  u32 hits = 0;
  for (auto _ : state) {
    hits = 0;
    rigid3d::RayHit hit;
    for (const glm::dvec3& o : origins) hits += rigid3d::cast_ray_closest(world, o, {0.0, -50.0, 0.0}, nullptr, nullptr, hit);
    benchmark::DoNotOptimize(hits);
  }
  state.counters["hits"] = hits;
  state.SetItemsProcessed(state.iterations() * (int64_t)origins.size());
  rigid3d::destroy_world(world);
}
BENCHMARK(BM_Rigid3dRayClosest10000)->Unit(benchmark::kMillisecond);

// The reference: the same boxes in Bullet's own collision world, `rayTest` with its closest-hit
// callback for the same rays.
void BM_BulletRayTest10000(benchmark::State& state) {
  btDefaultCollisionConfiguration config;
  btCollisionDispatcher dispatcher(&config);
  btDbvtBroadphase broadphase;
  btCollisionWorld world(&dispatcher, &broadphase, &config);
  btBoxShape box(btVector3(0.6, 0.6, 0.6));
  std::vector<std::unique_ptr<btCollisionObject>> objects;
  for (int i = 0; i < kRayBodies; ++i) {
    auto o = std::make_unique<btCollisionObject>();
    o->setCollisionShape(&box);
    const glm::dvec3 at = grid_at(i);
    o->setWorldTransform(btTransform(btQuaternion::getIdentity(), btVector3(at.x, at.y, at.z)));
    world.addCollisionObject(o.get());
    objects.push_back(std::move(o));
  }
  world.updateAabbs();
  const std::vector<glm::dvec3> origins = ray_origins();
  u32 hits = 0;
  for (auto _ : state) {
    hits = 0;
    for (const glm::dvec3& o : origins) {
      const btVector3 from(o.x, o.y, o.z), to(o.x, o.y - 50.0, o.z);
      btCollisionWorld::ClosestRayResultCallback cb(from, to);
      world.rayTest(from, to, cb);
      hits += cb.hasHit();
    }
    benchmark::DoNotOptimize(hits);
  }
  state.counters["hits"] = hits;
  state.SetItemsProcessed(state.iterations() * (int64_t)origins.size());
  for (auto& o : objects) world.removeCollisionObject(o.get());
}
BENCHMARK(BM_BulletRayTest10000)->Unit(benchmark::kMillisecond);

// 2,000 spheres resting on a static box, each one touching pair, none allowed to sleep.
struct PairScene {
  World3DScene s{0, false};
  PairScene() {
    world::physics::config().pairs[0][0] = 1;  // slot 0 meets itself
    world::Entity ground = s.body_at(glm::vec3(0.0f, -0.5f, 0.0f), "motion_type = \"is_static\"");
    s.add_collider(ground, ground, world::Collider3DKind::box, "size = [200 1 200]");
    for (int i = 0; i < 2000; ++i) {
      world::Entity e = s.body_at(glm::vec3((f32)(i % 50) * 1.5f, 0.49f, (f32)(i / 50) * 1.5f), "allow_sleeping = false");
      s.add_collider(e, e, world::Collider3DKind::sphere, "radius = 0.5");
    }
    s.settle();
    world::physics3D_resolve(s.w);
    rigid3d::world_step(s.phys().system, kDt, 1);
  }
  // Touching pairs after a step, as the layer reports them.
  static u32 pairs(world::Physics3DData& p) {
    u32 n = 0;
    struct Count {
      static void added(void* c, const rigid3d::Contact&, rigid3d::ContactSettings&) { *static_cast<u32*>(c) += 1; }
    };
    rigid3d::ContactListener counting;
    counting.added = Count::added;
    counting.persisted = Count::added;
    counting.context = &n;
    rigid3d::world_set_contact_listener(p.system, counting);
    rigid3d::world_step(p.system, kDt, 1);
    return n;
  }
};

void BM_Physics3DStep2000PairsPlain(benchmark::State& state) {
  PairScene scene;
  world::Physics3DData& p = scene.s.phys();
  state.counters["pairs"] = PairScene::pairs(p);
  rigid3d::world_set_contact_listener(p.system, {});
  for (auto _ : state) rigid3d::world_step(p.system, kDt, 1);
  state.SetItemsProcessed(state.iterations() * (int64_t)state.counters["pairs"].value);
}
BENCHMARK(BM_Physics3DStep2000PairsPlain)->Unit(benchmark::kMillisecond);

// The same step with the world's contact listener: its events and rows (cleared each step, as
// the resolve does).
void BM_Physics3DStep2000PairsWithRows(benchmark::State& state) {
  PairScene scene;
  world::Physics3DData& p = scene.s.phys();
  world::ContactListener3D& l = *p.contact_listener;
  i32 rows = 0;
  for (auto _ : state) {
    rigid3d::world_step(p.system, kDt, 1);
    rows = blocks::instance_count(l.contact_block);
    blocks::clear(l.contact_block);
    l.entity_rows.clear();
  }
  state.counters["rows"] = rows;
  state.SetItemsProcessed(state.iterations() * rows);
}
BENCHMARK(BM_Physics3DStep2000PairsWithRows)->Unit(benchmark::kMillisecond);

// --- characters over a mesh level -----------------------------------------------------------

constexpr int kLevelX = 50, kLevelZ = 100;  // 50 × 100 quads, 10,000 triangles
constexpr int kCharacters = 100;

// A gently rolling grid, 1 m per quad, centred on the origin.
void level_mesh(std::vector<glm::vec3>& vertices, std::vector<rigid3d::MeshTriangle>& triangles) {
  for (int z = 0; z <= kLevelZ; ++z)
    for (int x = 0; x <= kLevelX; ++x)
      vertices.push_back({(float)(x - kLevelX / 2), 0.3f * std::sin(x * 0.4f) * std::cos(z * 0.3f), (float)(z - kLevelZ / 2)});
  for (int z = 0; z < kLevelZ; ++z)
    for (int x = 0; x < kLevelX; ++x) {
      const u32 a = (u32)(z * (kLevelX + 1) + x), b = a + 1, c = a + (u32)(kLevelX + 1), d = c + 1;
      triangles.push_back({a, c, b, 0});
      triangles.push_back({b, c, d, 0});
    }
}
glm::dvec3 start_of(int i) { return glm::dvec3((i % 10) * 4.0 - 18.0, 1.0, (i / 10) * 8.0 - 36.0); }
glm::vec3 walk_of(int i, int tick) {
  const float a = 0.02f * (float)tick + (float)i;
  return glm::vec3(std::cos(a), 0.0f, std::sin(a)) * 3.0f;
}

void BM_Rigid3dCharacters100OnMesh(benchmark::State& state) {
  std::vector<glm::vec3> vertices;
  std::vector<rigid3d::MeshTriangle> triangles;
  level_mesh(vertices, triangles);
  rigid3d::WorldId world = rigid3d::create_world({});
  rigid3d::BodySettings ground;
  ground.shape = rigid3d::make_mesh(vertices.data(), (u32)vertices.size(), triangles.data(), (u32)triangles.size(), nullptr, 0);
  ground.motion_type = rigid3d::MotionType::is_static;
  rigid3d::BodyId id = rigid3d::create_body(world, ground);
  rigid3d::add_bodies(world, &id, 1, rigid3d::Activation::activate);
  std::vector<rigid3d::Character*> characters;
  rigid3d::CharacterSettings cs;
  cs.shape = rigid3d::make_capsule(0.5, 0.4);
  cs.shape_offset = glm::vec3(0.0f, 0.9f, 0.0f);
  cs.supporting_volume = glm::vec4(0.0f, 1.0f, 0.0f, -0.4f);
  for (int i = 0; i < kCharacters; ++i) characters.push_back(rigid3d::create_character(world, cs, start_of(i), glm::quat(1, 0, 0, 0), 0));
  const glm::vec3 g(0.0f, -9.81f, 0.0f);
  int tick = 0;
  for (auto _ : state) {
    for (int i = 0; i < kCharacters; ++i) {
      rigid3d::Character& c = *characters[(size_t)i];
      glm::vec3 v = walk_of(i, tick);
      v.y = rigid3d::character_is_supported(c) ? 0.0f : rigid3d::character_linear_velocity(c).y;
      rigid3d::character_set_linear_velocity(c, v + g * (float)kDt);
      rigid3d::character_extended_update(c, kDt, g, {}, {});
    }
    rigid3d::world_step(world, kDt, 1);
    ++tick;
  }
  state.SetItemsProcessed(state.iterations() * kCharacters);
  for (rigid3d::Character* c : characters) rigid3d::destroy_character(c);
  rigid3d::destroy_world(world);
}
BENCHMARK(BM_Rigid3dCharacters100OnMesh)->Unit(benchmark::kMillisecond);

// The reference: Bullet's kinematic character controller (ghost objects, no stair or floor
// logic of ours) moving 100 capsules the same way over the same mesh.
void BM_BulletKinematicCharacters100OnMesh(benchmark::State& state) {
  std::vector<glm::vec3> vertices;
  std::vector<rigid3d::MeshTriangle> triangles;
  level_mesh(vertices, triangles);
  std::vector<btScalar> points;
  for (const glm::vec3& v : vertices) points.insert(points.end(), {v.x, v.y, v.z});
  std::vector<int> indices;
  for (const rigid3d::MeshTriangle& t : triangles) indices.insert(indices.end(), {(int)t.a, (int)t.b, (int)t.c});
  btTriangleIndexVertexArray array((int)triangles.size(), indices.data(), 3 * (int)sizeof(int), (int)vertices.size(), points.data(),
                                   3 * (int)sizeof(btScalar));
  btBvhTriangleMeshShape mesh(&array, true);
  btDefaultCollisionConfiguration config;
  btCollisionDispatcher dispatcher(&config);
  btDbvtBroadphase broadphase;
  btGhostPairCallback ghost_pairs;
  broadphase.getOverlappingPairCache()->setInternalGhostPairCallback(&ghost_pairs);
  btSequentialImpulseConstraintSolver solver;
  btDiscreteDynamicsWorld world(&dispatcher, &broadphase, &solver, &config);
  btRigidBody ground(0.0, nullptr, &mesh);
  world.addRigidBody(&ground);
  btCapsuleShape capsule(0.4, 1.0);
  std::vector<std::unique_ptr<btPairCachingGhostObject>> ghosts;
  std::vector<std::unique_ptr<btKinematicCharacterController>> controllers;
  for (int i = 0; i < kCharacters; ++i) {
    auto ghost = std::make_unique<btPairCachingGhostObject>();
    const glm::dvec3 at = start_of(i) + glm::dvec3(0.0, 0.9, 0.0);
    ghost->setWorldTransform(btTransform(btQuaternion::getIdentity(), btVector3(at.x, at.y, at.z)));
    ghost->setCollisionShape(&capsule);
    ghost->setCollisionFlags(btCollisionObject::CF_CHARACTER_OBJECT);
    auto controller = std::make_unique<btKinematicCharacterController>(ghost.get(), &capsule, 0.35);
    world.addCollisionObject(ghost.get(), btBroadphaseProxy::CharacterFilter, btBroadphaseProxy::StaticFilter | btBroadphaseProxy::DefaultFilter);
    world.addAction(controller.get());
    ghosts.push_back(std::move(ghost));
    controllers.push_back(std::move(controller));
  }
  int tick = 0;
  for (auto _ : state) {
    for (int i = 0; i < kCharacters; ++i) {
      const glm::vec3 v = walk_of(i, tick);
      controllers[(size_t)i]->setWalkDirection(btVector3(v.x, v.y, v.z) * kDt);
    }
    world.stepSimulation(kDt, 0);
    ++tick;
  }
  state.SetItemsProcessed(state.iterations() * kCharacters);
  for (auto& c : controllers) world.removeAction(c.get());
  for (auto& g : ghosts) world.removeCollisionObject(g.get());
  world.removeRigidBody(&ground);
}
BENCHMARK(BM_BulletKinematicCharacters100OnMesh)->Unit(benchmark::kMillisecond);

// --- joints -----------------------------------------------------------------------------------

constexpr int kChain = 100;

// A chain of 100 boxes, each hinged to the one before about z, the first to a static box.
void BM_Rigid3dHingeChain100Step(benchmark::State& state) {
  rigid3d::WorldSettings settings;
  rigid3d::WorldId world = rigid3d::create_world(settings);
  rigid3d::ShapeRef box = rigid3d::make_box({0.2, 0.2, 0.2});
  rigid3d::BodySettings top;
  top.shape = box;
  top.motion_type = rigid3d::MotionType::is_static;
  std::vector<rigid3d::BodyId> ids{rigid3d::create_body(world, top)};
  for (int i = 1; i <= kChain; ++i) {
    rigid3d::BodySettings s;
    s.shape = box;
    s.position = glm::dvec3(i * 0.5, 0.0, 0.0);
    s.allow_sleeping = false;
    ids.push_back(rigid3d::create_body(world, s));
  }
  rigid3d::add_bodies(world, ids.data(), (u32)ids.size(), rigid3d::Activation::activate);
  rigid3d::ConstraintSettings hinge;
  hinge.axis = {0.0, 0.0, 1.0};
  hinge.normal = {1.0, 0.0, 0.0};
  hinge.point_a = {0.25, 0.0, 0.0};
  hinge.point_b = {-0.25, 0.0, 0.0};
  for (int i = 1; i <= kChain; ++i) rigid3d::create_constraint(world, ids[(size_t)i - 1], ids[(size_t)i], hinge);
  rigid3d::world_step(world, kDt, 1);
  for (auto _ : state) rigid3d::world_step(world, kDt, 1);
  state.counters["constraints"] = rigid3d::world_constraint_count(world);
  state.SetItemsProcessed(state.iterations() * rigid3d::world_constraint_count(world));
  rigid3d::destroy_world(world);
}
BENCHMARK(BM_Rigid3dHingeChain100Step)->Unit(benchmark::kMicrosecond);

// The reference: the same chain on Bullet's own world and hinges, one fixed substep.
void BM_BulletHingeChain100Step(benchmark::State& state) {
  btDefaultCollisionConfiguration config;
  btCollisionDispatcher dispatcher(&config);
  btDbvtBroadphase broadphase;
  btSequentialImpulseConstraintSolver solver;
  btDiscreteDynamicsWorld world(&dispatcher, &broadphase, &solver, &config);
  world.setGravity(btVector3(0.0, -9.81, 0.0));
  btBoxShape cube(btVector3(0.2, 0.2, 0.2));
  btVector3 inertia;
  cube.calculateLocalInertia(64.0, inertia);
  std::vector<std::unique_ptr<btRigidBody>> bodies;
  std::vector<std::unique_ptr<btHingeConstraint>> hinges;
  for (int i = 0; i <= kChain; ++i) {
    const btScalar mass = i == 0 ? 0.0 : 64.0;
    btRigidBody::btRigidBodyConstructionInfo info(mass, nullptr, &cube, i == 0 ? btVector3(0, 0, 0) : inertia);
    info.m_startWorldTransform = btTransform(btQuaternion::getIdentity(), btVector3(i * 0.5, 0.0, 0.0));
    bodies.push_back(std::make_unique<btRigidBody>(info));
    bodies.back()->setActivationState(DISABLE_DEACTIVATION);
    world.addRigidBody(bodies.back().get());
  }
  for (int i = 1; i <= kChain; ++i) {
    hinges.push_back(std::make_unique<btHingeConstraint>(*bodies[(size_t)i - 1], *bodies[(size_t)i], btVector3(0.25, 0, 0),
                                                          btVector3(-0.25, 0, 0), btVector3(0, 0, 1), btVector3(0, 0, 1)));
    world.addConstraint(hinges.back().get(), true);
  }
  world.stepSimulation(kDt, 1, kDt);
  for (auto _ : state) world.stepSimulation(kDt, 1, kDt);
  state.SetItemsProcessed(state.iterations() * (int64_t)hinges.size());
  for (auto& h : hinges) world.removeConstraint(h.get());
  for (auto& b : bodies) world.removeRigidBody(b.get());
}
BENCHMARK(BM_BulletHingeChain100Step)->Unit(benchmark::kMicrosecond);

// A world of joint3D entities: `hinges` built hinges from one static box to as many boxes, or
// (hinges 0) `listened` joints without bodies, each with an entity listener.
struct JointScene {
  World3DScene s{0, false};
  std::vector<world::Entity> joints;
  u32 calls = 0;

  JointScene(u32 hinges, u32 listened) {
    world::Entity anchor = s.body_at(glm::vec3(0.0f, 50.0f, 0.0f), "motion_type = \"is_static\"");
    s.add_collider(anchor, anchor, world::Collider3DKind::box, "size = [1 1 1]");
    for (u32 i = 0; i < hinges; ++i) {
      world::Entity b = s.body_at(glm::vec3((f32)(i % 100) * 3.0f, 0.0f, (f32)(i / 100) * 3.0f), "gravity_factor = 0");
      s.add_collider(b, b, world::Collider3DKind::box, "size = [1 1 1]");
      joints.push_back(joint(anchor, b));
    }
    for (u32 i = 0; i < listened; ++i) {
      joints.push_back(joint(0, 0));
      world::joint3D_listen(joints.back(), [this](u32) { calls += 1; });
    }
    s.settle();
    world::physics3D_resolve(s.w);
    rigid3d::world_step(s.phys().system, kDt, 1);
  }
  world::Entity joint(world::Entity a, world::Entity b) {
    world::Entity j = world::entity::create(s.w);
    world::modifier_create(world::kJoint3DModifier, j, [a, b](const world::ModifierInitInfo& info) {
      if (!info.valid) return;
      for (auto [body, name] : {std::pair{a, "body_a"}, std::pair{b, "body_b"}}) {
        if (!body) continue;
        vn::Array<UUID> path(vn::default_allocator());
        vn::array::push(path, world::entity::get_uuid(body));
        blocks::BlockFieldValue link;
        link.type = blocks::BlockFieldType::link;
        link.as.link = {};
        link.as.link.address = blocks::make_address(path);
        blocks::field_set_value(info.data, info.instance, blocks::get_field_index(info.data, core::id32(name)), -1, link);
      }
    });
    return j;
  }
};

void BM_Joint3DTick5000Hinges(benchmark::State& state) {
  bench::QuietLog quiet;
  JointScene scene(5000, 0);
  for (auto _ : state) world::modifier_tick(scene.s.w, world::kJoint3DModifier, kDt);
  state.counters["constraints"] = rigid3d::world_constraint_count(scene.s.phys().system);
  state.SetItemsProcessed(state.iterations() * rigid3d::world_constraint_count(scene.s.phys().system));
}
BENCHMARK(BM_Joint3DTick5000Hinges)->Unit(benchmark::kMillisecond);

// 1,000 breaks (one per joint) delivered to 1,000 entity listeners.
void BM_Joint3DDeliver1000Breaks(benchmark::State& state) {
  bench::QuietLog quiet;
  JointScene scene(0, 1000);
  for (auto _ : state) {
    state.PauseTiming();
    for (world::Entity j : scene.joints) {
      world::joint3D_rebuild(j);
      world::joint3D_break(j);
    }
    state.ResumeTiming();
    world::joint3D_emit_events(scene.s.data());
  }
  state.counters["calls"] = benchmark::Counter((double)scene.calls, benchmark::Counter::kAvgIterations);
  state.SetItemsProcessed((int64_t)scene.calls);
}
BENCHMARK(BM_Joint3DDeliver1000Breaks)->Unit(benchmark::kMillisecond);

// The reference: the same 1,000 rows copied into one block.
void BM_Joint3DCopy1000BreakRows(benchmark::State& state) {
  bench::QuietLog quiet;
  JointScene scene(0, 1000);
  for (world::Entity j : scene.joints) world::joint3D_break(j);
  world::JointEvents& events = scene.s.data()._joints->events3D;
  blocks::BlockStruct rows = events.current;
  blocks::BlockStruct copy = blocks::create(world::kJointBreakBlock);
  blocks::set_record_history(copy, false);
  for (auto _ : state) {
    blocks::clear(copy);
    for (i32 i = 0, n = blocks::instance_count(rows); i < n; ++i) blocks::append_instance_to(copy, rows, blocks::get_instance_at(rows, i));
  }
  state.counters["rows"] = blocks::instance_count(copy);
  state.SetItemsProcessed(state.iterations() * blocks::instance_count(copy));
  blocks::destroy(copy);
}
BENCHMARK(BM_Joint3DCopy1000BreakRows)->Unit(benchmark::kMillisecond);

// --- vehicles -------------------------------------------------------------------------------

constexpr int kVehicles = 20;
// Cars 4 m apart on a row, origins 0.75 above the floor (about their resting height).
glm::dvec3 car_at(int i) { return glm::dvec3((i - kVehicles / 2) * 4.0, 0.75, 0.0); }
const glm::vec3 kWheelAt[4] = {{0.9f, 0.0f, 1.5f}, {-0.9f, 0.0f, 1.5f}, {0.9f, 0.0f, -1.5f}, {-0.9f, 0.0f, -1.5f}};

// A world with a floor and kVehicles never-sleeping boxes of the mass at `at`, all added: the
// floor's id first, then the boxes'.
std::vector<rigid3d::BodyId> vehicle_bodies(rigid3d::WorldId world, const rigid3d::ShapeRef& box, f32 mass, glm::dvec3 (*at)(int)) {
  rigid3d::BodySettings ground;
  ground.shape = rigid3d::make_box({200.0, 0.5, 200.0});
  ground.position = {0.0, -0.5, 0.0};
  ground.motion_type = rigid3d::MotionType::is_static;
  std::vector<rigid3d::BodyId> ids{rigid3d::create_body(world, ground)};
  for (int i = 0; i < kVehicles; ++i) {
    rigid3d::BodySettings s;
    s.shape = box;
    s.position = at(i);
    s.mass_mode = rigid3d::MassMode::scaled_to_mass;
    s.mass = mass;
    s.allow_sleeping = false;
    ids.push_back(rigid3d::create_body(world, s));
  }
  rigid3d::add_bodies(world, ids.data(), (u32)ids.size(), rigid3d::Activation::activate);
  return ids;
}

// Runs the vehicles 30 steps, then times their work of one substep (the world step between is
// not timed), then frees them and the world.
void time_vehicles(benchmark::State& state, rigid3d::WorldId world, std::vector<rigid3d::Vehicle*>& vehicles) {
  for (int i = 0; i < 30; ++i) rigid3d::world_step(world, kDt, 1);
  for (auto _ : state) {
    for (rigid3d::Vehicle* v : vehicles) rigid3d::vehicle_step(*v, kDt);
    state.PauseTiming();
    rigid3d::world_step(world, kDt, 1);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * (int64_t)vehicles.size());
  for (rigid3d::Vehicle* v : vehicles) rigid3d::destroy_vehicle(v);
  rigid3d::destroy_world(world);
}

// 20 four-wheeled cars with ray testers at half throttle: the vehicle work of one substep.
void BM_Rigid3dVehicles20Ray(benchmark::State& state) {
  rigid3d::WorldId world = rigid3d::create_world({});
  const std::vector<rigid3d::BodyId> ids = vehicle_bodies(world, rigid3d::make_box({0.9, 0.3, 2.0}), 1200.0f, car_at);
  rigid3d::VehicleSettings settings;
  for (const glm::vec3& p : kWheelAt) {
    rigid3d::WheelSettings w;
    w.position = p;
    settings.wheels.push_back(w);
  }
  settings.differentials = {{0, 1, 3.42f, 0.5f, 1.4f, 0.5f}, {2, 3, 3.42f, 0.5f, 1.4f, 0.5f}};
  settings.anti_roll_bars = {{0, 1, 1000.0f}, {2, 3, 1000.0f}};
  std::vector<rigid3d::Vehicle*> cars;
  for (int i = 0; i < kVehicles; ++i) {
    cars.push_back(rigid3d::create_vehicle(world, ids[(size_t)i + 1], settings, {}));
    rigid3d::vehicle_set_input(*cars.back(), 0.5f, 0.1f, 0.0f, 0.0f);
  }
  time_vehicles(state, world, cars);
}
BENCHMARK(BM_Rigid3dVehicles20Ray)->Unit(benchmark::kMillisecond);

// 20 vehicles of 12 wheels (six a side) at full forward with a slight turn: as tracked vehicles
// with cylinder testers (argument 1) beside the same vehicles as wheeled ones with ray testers
// (argument 0); the vehicle work of one substep, timed as above.
void BM_Rigid3dVehicles20Wheels12(benchmark::State& state) {
  const bool tracked = state.range(0) != 0;
  rigid3d::WorldId world = rigid3d::create_world({});
  const std::vector<rigid3d::BodyId> ids = vehicle_bodies(world, rigid3d::make_box({1.1, 0.4, 2.5}), 3000.0f,
                                                          [](int i) { return glm::dvec3((i - kVehicles / 2) * 5.0, 0.85, 0.0); });
  rigid3d::VehicleSettings settings;
  settings.kind = tracked ? rigid3d::ControllerKind::tracked : rigid3d::ControllerKind::wheeled;
  for (u32 i = 0; i < 12; ++i) {
    rigid3d::WheelSettings w;
    w.position = {(i & 1) ? 1.1f : -1.1f, 0.0f, 2.0f - 0.8f * (f32)(i / 2)};
    w.width = 0.3f;
    settings.wheels.push_back(w);
    if (tracked) settings.tracks[i & 1].wheels.push_back(i);
    else if (i % 2 == 0) settings.differentials.push_back({(i32)i, (i32)i + 1, 3.42f, 0.5f, 1.4f, 1.0f / 6.0f});
  }
  settings.tracks[0].driven_wheel = 0;
  settings.tracks[1].driven_wheel = 1;
  rigid3d::CollisionTester tester;
  tester.kind = tracked ? rigid3d::TesterKind::cylinder : rigid3d::TesterKind::ray;
  std::vector<rigid3d::Vehicle*> vehicles;
  for (int i = 0; i < kVehicles; ++i) {
    vehicles.push_back(rigid3d::create_vehicle(world, ids[(size_t)i + 1], settings, tester));
    if (tracked) rigid3d::vehicle_set_track_input(*vehicles.back(), 1.0f, 1.0f, 0.8f, 0.0f);
    else rigid3d::vehicle_set_input(*vehicles.back(), 1.0f, 0.1f, 0.0f, 0.0f);
  }
  time_vehicles(state, world, vehicles);
}
BENCHMARK(BM_Rigid3dVehicles20Wheels12)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The reference: Bullet's raycast vehicle (rays, a simple tyre, an engine force; no engine,
// gears, differentials or curves) driving the same 20 cars; its update timed the same way.
void BM_BulletRaycastVehicles20(benchmark::State& state) {
  BulletFloorWorld b(200.0);
  btBoxShape chassis(btVector3(0.9, 0.3, 2.0));
  btDefaultVehicleRaycaster raycaster(&b.world);
  btRaycastVehicle::btVehicleTuning tuning;
  std::vector<std::unique_ptr<btRaycastVehicle>> cars;
  for (int i = 0; i < kVehicles; ++i) {
    auto car = std::make_unique<btRaycastVehicle>(tuning, b.add(chassis, 1200.0, car_at(i)), &raycaster);
    car->setCoordinateSystem(0, 1, 2);
    for (int k = 0; k < 4; ++k) {
      const glm::vec3 p = kWheelAt[k];
      car->addWheel(btVector3(p.x, p.y, p.z), btVector3(0, -1, 0), btVector3(-1, 0, 0), 0.5, 0.3, tuning, k < 2);
      car->applyEngineForce(1000.0, k);
      if (k < 2) car->setSteeringValue(0.05, k);
    }
    cars.push_back(std::move(car));
  }
  for (int i = 0; i < 30; ++i) {
    for (auto& c : cars) c->updateVehicle(kDt);
    b.world.stepSimulation(kDt, 1, kDt);
  }
  for (auto _ : state) {
    for (auto& c : cars) c->updateVehicle(kDt);
    state.PauseTiming();
    b.world.stepSimulation(kDt, 1, kDt);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * (int64_t)cars.size());
}
BENCHMARK(BM_BulletRaycastVehicles20)->Unit(benchmark::kMillisecond);

}}  // namespace VORN_UNIT

// 1,000 closest-hit rays from Wren, one down onto each of 1,000 static spheres, through
// Physics3D.cast_ray_closest_ of "vorn: system/physics/physics3D.modifier", each hit a row of a
// frame block (target: under 2 ms more than the layer's own rays); beside the same rays cast by
// the world from C++ (the same block rows) and by the layer alone. The blocks' frame end runs
// outside the timing.
namespace { namespace VORN_UNIT {

constexpr int kScriptRays = 1000;

struct ScriptRays {
  bench::QuietLog quiet;
  World3DScene scene{(u32)kScriptRays, false};
  std::vector<glm::dvec3> origins;
  WrenVM* vm = nullptr;
  WrenHandle* loop = nullptr;
  WrenHandle* run = nullptr;
  bool ok = false;
  ScriptRays() {
    for (world::Entity e : scene.bodies) {
      const glm::vec3 p = world::transform::get_pos_world(e);
      origins.push_back(glm::dvec3(p.x, 10.0, p.z));
    }
    WrenConfiguration config;
    script::configure(config);
    vm = wrenNewVM(&config);
    const std::string source = test::blocks_fixture::read_source("modules/vorn/assets/system/physics/physics3D.modifier.wren");
    ok = !source.empty() && wrenInterpret(vm, "vorn: system/physics/physics3D.modifier", source.c_str()) == WREN_RESULT_SUCCESS;
    const char* loop_source =
        "import \"vorn: system/physics/physics3D.modifier\" for Physics3D\n"
        "class Loop {\n"
        "  static origins=(v) { __origins = v }\n"
        "  static run(world) {\n"
        "    var hits = 0\n"
        "    var down = [0, -1, 0]\n"
        "    for (o in __origins) {\n"
        "      if (Physics3D.cast_ray_closest_(world, o, down, 20) != 0) hits = hits + 1\n"
        "    }\n"
        "    return hits\n"
        "  }\n"
        "}\n";
    ok = ok && wrenInterpret(vm, "bench_script_rays", loop_source) == WREN_RESULT_SUCCESS;
    if (!ok) return;
    wrenEnsureSlots(vm, 4);
    wrenGetVariable(vm, "bench_script_rays", "Loop", 0);
    loop = wrenGetSlotHandle(vm, 0);
    run = wrenMakeCallHandle(vm, "run(_)");
    WrenHandle* set_origins = wrenMakeCallHandle(vm, "origins=(_)");
    wrenSetSlotNewList(vm, 1);
    for (const glm::dvec3& o : origins) {
      wrenSetSlotNewList(vm, 2);
      for (f64 c : {o.x, o.y, o.z}) {
        wrenSetSlotDouble(vm, 3, c);
        wrenInsertInList(vm, 2, -1, 3);
      }
      wrenInsertInList(vm, 1, -1, 2);
    }
    ok = wrenCall(vm, set_origins) == WREN_RESULT_SUCCESS;
    wrenReleaseHandle(vm, set_origins);
  }
  ~ScriptRays() {
    if (loop) wrenReleaseHandle(vm, loop);
    if (run) wrenReleaseHandle(vm, run);
    wrenFreeVM(vm);
  }
  // The hits of one pass of the script loop; -1 after a script error.
  int script_pass() {
    wrenEnsureSlots(vm, 2);
    wrenSetSlotHandle(vm, 0, loop);
    wrenSetSlotDouble(vm, 1, (double)core::tag(scene.w, core::Tag::world));
    if (wrenCall(vm, run) != WREN_RESULT_SUCCESS) return -1;
    return (int)wrenGetSlotDouble(vm, 0);
  }
};

template <typename Pass>
void run_ray_passes(benchmark::State& state, Pass&& pass) {
  int hits = 0;
  for (auto _ : state) {
    hits = pass();
    state.PauseTiming();
    blocks::end_frame();
    state.ResumeTiming();
    if (hits != kScriptRays) return state.SkipWithError("a ray missed its sphere");
  }
  state.counters["hits"] = hits;
  state.SetItemsProcessed(state.iterations() * kScriptRays);
}

void BM_ScriptPhysics3DCastRayClosest1000Wren(benchmark::State& state) {
  ScriptRays s;
  if (!s.ok) return state.SkipWithError("the physics3D module did not load");
  run_ray_passes(state, [&] { return s.script_pass(); });
}
BENCHMARK(BM_ScriptPhysics3DCastRayClosest1000Wren)->Unit(benchmark::kMillisecond);

// Reference: the world's closest-hit cast from C++, writing the same rows.
void BM_ScriptPhysics3DCastRayClosest1000Cpp(benchmark::State& state) {
  ScriptRays s;
  run_ray_passes(state, [&] {
    int hits = 0;
    for (const glm::dvec3& o : s.origins) hits += world::physics3D_cast_ray_closest(s.scene.w, o, {0.0f, -1.0f, 0.0f}, 20.0, 0) != 0;
    return hits;
  });
}
BENCHMARK(BM_ScriptPhysics3DCastRayClosest1000Cpp)->Unit(benchmark::kMillisecond);

// Reference: the layer's own rays, no blocks.
void BM_ScriptPhysics3DCastRayClosest1000Layer(benchmark::State& state) {
  ScriptRays s;
  run_ray_passes(state, [&] {
    int hits = 0;
    rigid3d::RayHit hit;
    for (const glm::dvec3& o : s.origins) hits += rigid3d::cast_ray_closest(s.scene.phys().system, o, {0.0, -20.0, 0.0}, nullptr, nullptr, hit);
    return hits;
  });
}
BENCHMARK(BM_ScriptPhysics3DCastRayClosest1000Layer)->Unit(benchmark::kMillisecond);

}}  // namespace VORN_UNIT
