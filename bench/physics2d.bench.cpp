// 2D physics: one step of a pile of 1,000 boxes through the rigid2d layer (target: under
// 4 ms, within 1.15x of the physics library stepping the same scene directly, beside it);
// the transfer of 10,000 unmoved bodies (target: under 1 ms, none woken), beside reading the
// same positions; and 5,000 contacts gathered into contact rows (target: under 2 ms), beside
// walking the same contacts in the library's own contact list; 10,000 closest-hit rays into
// 1,000 shapes (target: under 5 ms, within 1.2x of the library's own ray cast, beside it); and
// one tick of 500 characters on a level of 1,000 static shapes (target: under 2 ms, alone);
// 1,000 closest-hit rays from Wren through Physics2D.cast_ray_closest_ into 1,000 bodies, each
// answering a block row (target: under 2 ms above the same rays through the layer), beside the
// same rays through the world's ray function from C++ (rows too) and through the layer alone.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include <box2d/box2d.h>

#include "bench/bench.world.h"
#include "core/runtime/world/physics/rigid2d/vorn.rigid2d.h"
#include "core/runtime/world/vorn.world.internal.h"
#include "core/runtime/world/physics/vorn.world.physics.h"
#include "core/runtime/world/physics/vorn.world.physics2D.h"
#include "core/runtime/world/vorn.world.transform.system.h"
#include "core/runtime/script/vorn.script.h"
#include "core/runtime/blocks/vorn.blocks.tests.h"

namespace { namespace VORN_UNIT {

using namespace vorn;
namespace r2 = rigid2d;

constexpr u32 kPile = 1000;
constexpr u32 kColumns = 25;
constexpr u32 kUnmoved = 10000;
constexpr u32 kContacts = 5000;
constexpr float kDt = 1.0f / 60.0f;

// The pile: a ground box and kColumns columns of unit boxes, slightly apart.
struct PileLayout {
  static r2::Vec2 at(u32 i) { return {(float)(i % kColumns) * 1.05f - 13.0f, 0.55f + (float)(i / kColumns) * 1.02f}; }
};

void BM_Physics2DPileStepLayer(benchmark::State& state) {
  r2::WorldDef wd = r2::default_world_def();
  r2::WorldId w = r2::create_world(wd);
  r2::BodyId ground = r2::create_body(w, r2::default_body_def());
  r2::create_polygon_shape(ground, r2::default_shape_def(), r2::make_offset_box(40.0f, 0.5f, {0, -0.5f}, r2::make_rot(0)));
  for (u32 i = 0; i < kPile; ++i) {
    r2::BodyDef bd = r2::default_body_def();
    bd.type = r2::BodyType::dynamic;
    bd.position = PileLayout::at(i);
    r2::BodyId b = r2::create_body(w, bd);
    r2::create_polygon_shape(b, r2::default_shape_def(), r2::make_box(0.5f, 0.5f));
  }
  for (int i = 0; i < 30; ++i) r2::world_step(w, kDt, 4);
  for (auto _ : state) r2::world_step(w, kDt, 4);
  state.SetItemsProcessed(state.iterations() * kPile);
  r2::destroy_world(w);
}
BENCHMARK(BM_Physics2DPileStepLayer)->Unit(benchmark::kMillisecond);

// Reference: the same pile stepped by the library directly, with the iterations the layer uses.
void BM_Physics2DPileStepReference(benchmark::State& state) {
  b2World w(b2Vec2(0.0f, -10.0f));
  b2BodyDef gd;
  b2Body* ground = w.CreateBody(&gd);
  b2PolygonShape gs;
  gs.SetAsBox(40.0f, 0.5f, b2Vec2(0, -0.5f), 0.0f);
  ground->CreateFixture(&gs, 0.0f);
  b2PolygonShape box;
  box.SetAsBox(0.5f, 0.5f);
  for (u32 i = 0; i < kPile; ++i) {
    b2BodyDef bd;
    bd.type = b2_dynamicBody;
    r2::Vec2 p = PileLayout::at(i);
    bd.position.Set(p.x, p.y);
    b2FixtureDef fd;
    fd.shape = &box;
    fd.density = 1.0f;
    fd.friction = 0.6f;
    w.CreateBody(&bd)->CreateFixture(&fd);
  }
  for (int i = 0; i < 30; ++i) w.Step(kDt, 8, 3);
  for (auto _ : state) w.Step(kDt, 8, 3);
  state.SetItemsProcessed(state.iterations() * kPile);
}
BENCHMARK(BM_Physics2DPileStepReference)->Unit(benchmark::kMillisecond);

// A world with `count` body2D entities on a grid, each with a box collider; optionally on one
// channel that blocks itself, so boxes resting on the ground touch it.
struct BodyScene {
  world::Universe* u = nullptr;
  world::World w = 0;
  std::vector<world::Entity> bodies;

  BodyScene(u32 count, bool resting) {
    bench::start_world_modules();
    u = bench::init_universe();
    world::transform::define_change_block();
    w = world::create(strings::add("bench.physics2D"));
    if (resting) {
      world::physics::CollisionConfig& c = world::physics::config();
      c.channel_count = 1;
      u64 mask = 0;
      world::physics::response_set(mask, 0, world::physics::CollisionResponse::block);
      vn::array::push(c.presets, world::physics::CollisionPreset{strings::add("bench/solid.preset"), 0, mask});
      world::Entity ground = add_body(glm::vec2(0.0f, -0.5f), "motion_type = \"is_static\" collision_preset = \"bench/solid.preset\"",
                                      "size = [20000 1]");
      (void)ground;
    }
    for (u32 i = 0; i < count; ++i) {
      const glm::vec2 p = resting ? glm::vec2((f32)i * 2.0f - (f32)count, 0.49f) : glm::vec2((f32)(i % 100) * 3.0f, (f32)(i / 100) * 3.0f);
      bodies.push_back(add_body(p, resting ? "collision_preset = \"bench/solid.preset\"" : "", "size = [1 1]"));
    }
    settle();
  }
  world::Entity add_body(glm::vec2 p, const std::string& body, const std::string& box) {
    world::Entity e = world::entity::create(w);
    world::transform::make_with(e, glm::vec3(p, 0.0f), glm::quat(1, 0, 0, 0), glm::vec3(1.0f));
    auto fields = [](const std::string& f) {
      return [f](const world::ModifierInitInfo& info) {
        std::string text = "{ " + f + " }";
        if (info.valid) blocks::parse_fields_vn_text(info.data, info.instance, text.data(), text.size());
      };
    };
    world::modifier_create(world::physics2D::kBody2D, e, fields(body));
    world::modifier_create(world::physics2D::collider_type(world::physics2D::ColliderKind::box), e, [e, box](const world::ModifierInitInfo& info) {
      if (!info.valid) return;
      std::string text = "{ " + box + " }";
      blocks::parse_fields_vn_text(info.data, info.instance, text.data(), text.size());
      vn::Array<UUID> path(vn::default_allocator());
      vn::array::push(path, world::entity::get_uuid(e));
      blocks::BlockFieldValue link;
      link.type = blocks::BlockFieldType::link;
      link.as.link = {};
      link.as.link.address = blocks::make_address(path);
      blocks::field_set_value(info.data, info.instance, blocks::get_field_index(info.data, core::id32("body")), -1, link);
    });
    return e;
  }
  void settle() {
    frame::flush_tick_queue();
    wire::dispatch();
    world::resolve_all(*world::get_data(w));
    frame::flush_tick_queue();
    wire::dispatch();
    world::resolve_all(*world::get_data(w));
    blocks::end_frame();
  }
  world::WorldData& data() { return *world::get_data(w); }
  world::Physics2DWorld& pw() { return *world::physics2D_world(data()); }
  ~BodyScene() {
    world::destroy(w);
    world::before_end();
    bench::shutdown_universe(u);
  }
};

void BM_Physics2DTransferUnmoved10000(benchmark::State& state) {
  BodyScene s(kUnmoved, false);
  for (world::Entity e : s.bodies) r2::body_set_awake(world::body2D_record(s.data(), e)->body_id, false);
  for (auto _ : state) world::physics2D_transfer_to_bodies(s.data(), s.pw());
  u32 awake = 0;
  for (world::Entity e : s.bodies) awake += r2::body_is_awake(world::body2D_record(s.data(), e)->body_id);
  state.counters["woken"] = awake;
  state.SetItemsProcessed(state.iterations() * (int64_t)s.bodies.size());
}
BENCHMARK(BM_Physics2DTransferUnmoved10000)->Unit(benchmark::kMillisecond);

// Reference: reading the same transform and body positions without comparing or writing.
void BM_Physics2DTransferReferenceRead10000(benchmark::State& state) {
  BodyScene s(kUnmoved, false);
  std::vector<r2::BodyId> ids;
  for (world::Entity e : s.bodies) ids.push_back(world::body2D_record(s.data(), e)->body_id);
  for (auto _ : state) {
    f32 sum = 0.0f;
    for (size_t i = 0; i < ids.size(); ++i) sum += world::transform::get_pos_world(s.bodies[i]).x - r2::body_position(ids[i]).x;
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * (int64_t)ids.size());
}
BENCHMARK(BM_Physics2DTransferReferenceRead10000)->Unit(benchmark::kMillisecond);

void BM_Physics2DContactRows5000(benchmark::State& state) {
  BodyScene s(kContacts, true);
  for (int i = 0; i < 3; ++i) world::modifier_tick(s.w, world::physics2D::kPhysics2D, 1.0 / 60.0);
  for (auto _ : state) world::physics2D_gather_contacts(s.data(), s.pw());
  state.counters["rows"] = blocks::instance_count(s.pw().contacts);
  state.SetItemsProcessed(state.iterations() * (int64_t)blocks::instance_count(s.pw().contacts));
}
BENCHMARK(BM_Physics2DContactRows5000)->Unit(benchmark::kMillisecond);

// Reference: the same resting scene in the library, its touching contacts read from its list.
void BM_Physics2DContactReferenceList5000(benchmark::State& state) {
  b2World w(b2Vec2(0.0f, -10.0f));
  b2BodyDef gd;
  gd.position.Set(0.0f, -0.5f);
  b2PolygonShape gs;
  gs.SetAsBox(10000.0f, 0.5f);
  w.CreateBody(&gd)->CreateFixture(&gs, 0.0f);
  b2PolygonShape box;
  box.SetAsBox(0.5f, 0.5f);
  for (u32 i = 0; i < kContacts; ++i) {
    b2BodyDef bd;
    bd.type = b2_dynamicBody;
    bd.position.Set((float)i * 2.0f - (float)kContacts, 0.49f);
    w.CreateBody(&bd)->CreateFixture(&box, 1.0f);
  }
  for (int i = 0; i < 3; ++i) w.Step(kDt, 8, 3);
  for (auto _ : state) {
    u32 touching = 0;
    float depth = 0.0f;
    for (b2Contact* c = w.GetContactList(); c; c = c->GetNext()) {
      if (!c->IsTouching()) continue;
      b2WorldManifold m;
      c->GetWorldManifold(&m);
      depth += m.separations[0];
      touching += 1;
    }
    benchmark::DoNotOptimize(depth);
    state.counters["contacts"] = touching;
  }
  state.SetItemsProcessed(state.iterations() * (int64_t)state.counters["contacts"].value);
}
BENCHMARK(BM_Physics2DContactReferenceList5000)->Unit(benchmark::kMillisecond);


// --- queries and characters -----------------------------------------------------------------------

constexpr u32 kRayShapes = 1000;
constexpr u32 kRays = 10000;

// Shape i of a 40 by 25 grid of unit boxes, 3 apart; ray i from the left edge across a row.
r2::Vec2 grid_at(u32 i) { return {(float)(i % 40) * 3.0f, (float)(i / 40) * 3.0f}; }
r2::Vec2 ray_origin(u32 i) { return {-5.0f, (float)(i % 25) * 3.0f + (float)(i % 7) * 0.1f - 0.3f}; }
constexpr r2::Vec2 kRayTranslation{130.0f, 0.0f};

void BM_Physics2DRaysClosestLayer(benchmark::State& state) {
  r2::WorldId w = r2::create_world(r2::default_world_def());
  for (u32 i = 0; i < kRayShapes; ++i) {
    r2::BodyDef bd = r2::default_body_def();
    bd.position = grid_at(i);
    r2::create_polygon_shape(r2::create_body(w, bd), r2::default_shape_def(), r2::make_box(0.5f, 0.5f));
  }
  u32 hits = 0;
  for (auto _ : state) {
    hits = 0;
    for (u32 i = 0; i < kRays; ++i) hits += r2::cast_ray_closest(w, ray_origin(i), kRayTranslation, r2::QueryFilter{}).hit;
  }
  state.counters["hits"] = hits;
  state.SetItemsProcessed(state.iterations() * kRays);
  r2::destroy_world(w);
}
BENCHMARK(BM_Physics2DRaysClosestLayer)->Unit(benchmark::kMillisecond);

// Reference: the same rays through the library's own closest-hit cast.
void BM_Physics2DRaysClosestReference(benchmark::State& state) {
  b2World w(b2Vec2(0.0f, -10.0f));
  b2PolygonShape box;
  box.SetAsBox(0.5f, 0.5f);
  for (u32 i = 0; i < kRayShapes; ++i) {
    b2BodyDef bd;
    bd.position.Set(grid_at(i).x, grid_at(i).y);
    w.CreateBody(&bd)->CreateFixture(&box, 1.0f);
  }
  struct Closest final : b2RayCastCallback {
    bool hit = false;
    float ReportFixture(b2Fixture*, const b2Vec2&, const b2Vec2&, float fraction) override {
      hit = true;
      return fraction;
    }
  };
  u32 hits = 0;
  for (auto _ : state) {
    hits = 0;
    for (u32 i = 0; i < kRays; ++i) {
      Closest c;
      const r2::Vec2 o = ray_origin(i);
      w.RayCast(&c, b2Vec2(o.x, o.y), b2Vec2(o.x + kRayTranslation.x, o.y + kRayTranslation.y));
      hits += c.hit;
    }
  }
  state.counters["hits"] = hits;
  state.SetItemsProcessed(state.iterations() * kRays);
}
BENCHMARK(BM_Physics2DRaysClosestReference)->Unit(benchmark::kMillisecond);

// 500 characters standing on a ground among 1,000 static boxes; one character tick.
void BM_Physics2DCharacters500(benchmark::State& state) {
  BodyScene s(0, true);
  const std::string solid = "motion_type = \"is_static\" collision_preset = \"bench/solid.preset\"";
  for (u32 i = 0; i < kRayShapes; ++i) s.add_body(glm::vec2((f32)i * 4.0f - 2000.0f, 3.0f), solid, "size = [1 1]");
  for (u32 i = 0; i < 500; ++i) {
    world::Entity e = world::entity::create(s.w);
    world::transform::make_with(e, glm::vec3((f32)i * 8.0f - 2000.0f + 2.0f, 1.0f, 0.0f), glm::quat(1, 0, 0, 0), glm::vec3(1.0f));
    world::modifier_create(world::physics2D::kCharacter2D, e, [](const world::ModifierInitInfo& info) {
      std::string text = "{ collision_preset = \"bench/solid.preset\" input = [1 0] }";
      if (info.valid) blocks::parse_fields_vn_text(info.data, info.instance, text.data(), text.size());
    });
  }
  s.settle();
  for (auto _ : state) world::modifier_tick(s.w, world::physics2D::kCharacter2D, 1.0 / 60.0);
  state.counters["characters"] = (double)parray<world::Character2DData>::size(s.data()._physics2D->characters);
  state.SetItemsProcessed(state.iterations() * (int64_t)parray<world::Character2DData>::size(s.data()._physics2D->characters));
}
BENCHMARK(BM_Physics2DCharacters500)->Unit(benchmark::kMillisecond);

// --- rays from scripts ----------------------------------------------------------------------------

constexpr u32 kScriptRays = 1000;

// 1,000 static unit boxes above the ground, 100 to a row, 3 apart; ray i crosses row i % 10
// from the left.
struct RayScene : BodyScene {
  RayScene() : BodyScene(0, true) {
    for (u32 i = 0; i < kRayShapes; ++i)
      add_body({(f32)(i % 100) * 3.0f, 10.0f + (f32)(i / 100) * 3.0f}, "motion_type = \"is_static\" collision_preset = \"bench/solid.preset\"",
               "size = [1 1]");
    settle();
  }
};
glm::vec2 script_ray_origin(u32 i) { return {-5.0f, 10.0f + (float)(i % 10) * 3.0f + (float)(i % 7) * 0.1f - 0.3f}; }

// The scene with a VM holding the physics2D module and a loop of closest-hit rays.
struct RayScript {
  RayScene scene;
  WrenVM* vm = nullptr;
  WrenHandle* loop = nullptr;
  WrenHandle* run = nullptr;
  bool ok = false;
  RayScript() {
    WrenConfiguration config;
    script::configure(config);
    vm = wrenNewVM(&config);
    const std::string source = test::blocks_fixture::read_source("modules/vorn/assets/system/physics/physics2D.modifier.wren");
    ok = !source.empty() && wrenInterpret(vm, world::physics2D::kPhysics2DName, source.c_str()) == WREN_RESULT_SUCCESS;
    const char* loop_source =
        "import \"vorn: system/physics/physics2D.modifier\" for Physics2D\n"
        "class Loop {\n"
        "  static run(world, n) {\n"
        "    var hits = 0\n"
        "    for (i in 0...n) {\n"
        "      var b = Physics2D.cast_ray_closest_(world, [-5, 10 + (i % 10) * 3 + (i % 7) * 0.1 - 0.3], [1, 0], 400)\n"
        "      if (b != 0) hits = hits + 1\n"
        "    }\n"
        "    return hits\n"
        "  }\n"
        "}\n";
    ok = ok && wrenInterpret(vm, "bench_physics2D_rays", loop_source) == WREN_RESULT_SUCCESS;
    if (!ok) return;
    wrenEnsureSlots(vm, 1);
    wrenGetVariable(vm, "bench_physics2D_rays", "Loop", 0);
    loop = wrenGetSlotHandle(vm, 0);
    run = wrenMakeCallHandle(vm, "run(_,_)");
  }
  ~RayScript() {
    if (vm) {
      if (loop) wrenReleaseHandle(vm, loop);
      if (run) wrenReleaseHandle(vm, run);
      wrenFreeVM(vm);
    }
  }
  // Rays that hit, or -1 after a script error.
  double rays(u32 n) {
    wrenEnsureSlots(vm, 3);
    wrenSetSlotHandle(vm, 0, loop);
    wrenSetSlotDouble(vm, 1, (double)core::tag(scene.w, core::Tag::world));
    wrenSetSlotDouble(vm, 2, (double)n);
    if (wrenCall(vm, run) != WREN_RESULT_SUCCESS) return -1;
    return wrenGetSlotDouble(vm, 0);
  }
};

void BM_Physics2DRaysScriptWren1000(benchmark::State& state) {
  RayScript s;
  if (!s.ok) return state.SkipWithError("the physics2D module did not load");
  double hits = 0;
  for (auto _ : state) {
    hits = s.rays(kScriptRays);
    state.PauseTiming();
    blocks::end_frame();  // the frame's ray blocks go
    state.ResumeTiming();
  }
  state.counters["hits"] = hits;
  state.SetItemsProcessed(state.iterations() * kScriptRays);
}
BENCHMARK(BM_Physics2DRaysScriptWren1000)->Unit(benchmark::kMillisecond);

// The same rays through the world's ray function from C++: the layer's cast and the block row.
void BM_Physics2DRaysScriptWorld1000(benchmark::State& state) {
  RayScene s;
  u32 hits = 0;
  for (auto _ : state) {
    hits = 0;
    for (u32 i = 0; i < kScriptRays; ++i) hits += world::physics2D_cast_ray_closest(s.w, script_ray_origin(i), {1, 0}, 400.0, 0) != 0;
    state.PauseTiming();
    blocks::end_frame();
    state.ResumeTiming();
  }
  state.counters["hits"] = hits;
  state.SetItemsProcessed(state.iterations() * kScriptRays);
}
BENCHMARK(BM_Physics2DRaysScriptWorld1000)->Unit(benchmark::kMillisecond);

// The same rays through the layer alone, on the same world: no block.
void BM_Physics2DRaysScriptLayer1000(benchmark::State& state) {
  RayScene s;
  const r2::WorldId w = s.pw().world_id;
  u32 hits = 0;
  for (auto _ : state) {
    hits = 0;
    for (u32 i = 0; i < kScriptRays; ++i) {
      const glm::vec2 o = script_ray_origin(i);
      hits += r2::cast_ray_closest(w, {o.x, o.y}, {400.0f, 0.0f}, world::physics2D_trace_filter(0)).hit;
    }
  }
  state.counters["hits"] = hits;
  state.SetItemsProcessed(state.iterations() * kScriptRays);
}
BENCHMARK(BM_Physics2DRaysScriptLayer1000)->Unit(benchmark::kMillisecond);

}}  // namespace VORN_UNIT
