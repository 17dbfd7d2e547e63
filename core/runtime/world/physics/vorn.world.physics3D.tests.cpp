// The "physics3D" suite: a world's 3D physics set-up and its entities, the limits from the
// settings, gravity changes, the layer filters, the curve conversion, the step table, the
// tick through the world and the contact block's life, on the null device.

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/runtime/assets/vorn.assets.tests.h"
#include "core/runtime/core/vorn.settings.h"
#include "core/runtime/render/vorn.draw.h"
#include "core/runtime/render/vorn.draw.testing.h"
#include "core/runtime/render/vorn.render.geometry.h"
#include "core/runtime/render/vorn.render.tests.h"
#include "core/runtime/test/vorn.test.h"
#include "core/runtime/vorn.runtime.ticks.h"
#include "core/runtime/test/vorn.test.support.h"
#include "core/runtime/world/vorn.world.duplicate.h"
#include "core/runtime/world/physics/vorn.world.physics.joints.h"
#include "core/runtime/world/physics/vorn.world.physics3D.h"
#include "core/runtime/world/physics/vorn.world.physics3D.vehicle.h"
#include "core/runtime/world/vorn.world.tests.h"
#include "core/runtime/world/vorn.world.tick.h"

namespace vorn::world::physics3D_test {

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("physics3D");

using test_support::ScopedUniverse;

ID32 id(const char* text) { return strings::add(text); }

World settled_world(const char* name) {
  World w = create(id(name));
  test_support::settle_world(w);
  return w;
}

u32 named_count(World w, const char* name) {
  vn::Array<Entity> all(vn::default_allocator());
  entity::get_named_all(w, id(name), all);
  return all.count;
}

void set_gravity_field(Entity physics, glm::vec3 g) {
  blocks::BlockStruct data = modifier::get_blocks(entity::get_world(physics), kPhysics3DModifier).data;
  blocks::BlockInstance row = blocks::get_instance(data, physics);
  blocks::BlockFieldValue v;
  v.type = blocks::BlockFieldType::float3;
  v.as.f32vec3 = g;
  blocks::field_set_value(data, row, blocks::get_field_index(data, id("gravity")), -1, v);
  test_support::deliver_queued();
}

void set_up() {
  ScopedUniverse scope;
  World w = settled_world("physics3D.setup");
  Entity pe = physics3D_entity(w);
  Physics3DData* p = physics3D_data(w);
  EXPECT("a new world has its entity world.physics3D with the physics3D modifier",
         entity::valid(pe) && entity::get_name(pe) == id("world.physics3D") && modifier_has(kPhysics3DModifier, pe) &&
             physics3D_has(pe) && p != nullptr);
  EXPECT("it carries vorn.editor.ignore and the keep note",
         entity::note_has(pe, id("vorn.editor.ignore")) && entity::note_has(pe, kKeepNote));
  Entity body = p ? p->world_body_entity : 0;
  EXPECT("physics3D.body carries vorn.editor.ignore and vorn.editor.unselectable",
         entity::valid(body) && entity::get_name(body) == id("physics3D.body") &&
             entity::note_has(body, id("vorn.editor.ignore")) && entity::note_has(body, id("vorn.editor.unselectable")));
  ModifierBlocks bodies = modifier::get_blocks(w, kBody3DModifier);
  blocks::BlockInstance row = blocks::get_instance(bodies.data, body);
  i32 motion = blocks::get_field_index(bodies.data, id("motion_type"));
  EXPECT("its body3D row is static", modifier_has(kBody3DModifier, body) && motion >= 0 &&
                                           blocks::field_value(bodies.data, row, motion).as.id_32 == id("is_static"));
  EXPECT("the simulation exists", p && rigid3d::world_is_valid(p->system));
  EXPECT("an entity without a record is not a physics world", !physics3D_has(body) && !physics3D_has(0));

  clear(w);
  test_support::settle_world(w);
  EXPECT("clear keeps the physics entity and its record", entity::valid(pe) && physics3D_data(w) == p);

  World copy = duplicate(w);
  test_support::settle_world(copy);
  EXPECT("a duplicated world has one 3D world of its own",
         named_count(copy, "world.physics3D") == 1 && named_count(copy, "physics3D.body") == 1 &&
             physics3D_data(copy) && physics3D_data(copy) != p);
}

// Each 3D physics type has its pre, detach and changed hooks, a tick hook only when it steps,
// and no attach hook (the pre hook does the creation work).
void registration() {
  ScopedUniverse scope;
  struct Row {
    ID32 type;
    bool ticks;
  };
  std::vector<Row> rows = {{kPhysics3DModifier, true}, {kBody3DModifier, true}};
  for (u32 k = 0; k < kCollider3DKinds; ++k) rows.push_back({collider3D_type((Collider3DKind)k), false});
  for (ID32 t : {kCharacter3DModifier, kJoint3DModifier, kVehicle3DModifier, kWheel3DModifier}) rows.push_back({t, true});
  for (u32 k = 0; k < kCollider3DKinds; ++k) {
    const char* name = collider3D_type_name((Collider3DKind)k);
    EXPECT(std::string("registration: collider kind ") + std::to_string(k) + " is named " + name + ", its type's name",
           core::id32(name) == collider3D_type((Collider3DKind)k) && strings::find(collider3D_type((Collider3DKind)k)) != nullptr &&
               std::string(strings::find(collider3D_type((Collider3DKind)k))) == name);
  }
  using test_support::hook_count;
  for (const Row& r : rows)
    EXPECT(std::string("registration: ") + strings::find(r.type) + " has one pre, detach and changed hook, no attach hook, " +
               (r.ticks ? "one tick hook" : "no tick hook"),
           hook_count(kHookPre, r.type) == 1 && hook_count(kHookDetach, r.type) == 1 && hook_count(kHookChanged, r.type) == 1 &&
               hook_count(kHookAttach, r.type) == 0 && hook_count(kHookTick, r.type) == (r.ticks ? 1u : 0u) &&
               blocks::has_block(r.type));
}

void limits() {
  ScopedUniverse scope;
  constexpr i32 kNoSetting = std::numeric_limits<i32>::min();
  struct Case {
    const char* what;
    i32 value;  // kNoSetting: none
    u32 expect;
    i32 warn_lines;
  };
  const Case cases[] = {
      {"without settings the body limit is 65356", kNoSetting, 65356, 0},
      {"a limit of 0 takes the default with one line", 0, 65356, 1},
      {"a limit of 500 is taken", 500, 500, 0},
      {"a negative limit takes the default with one line", -4, 65356, 1},
      {"a limit above 1,048,576 takes the default with one line", 1048577, 65356, 1},
      {"a limit of 1,048,576 itself is taken", 1048576, 1048576, 0},
      {"a limit of 1 is taken", 1, 1, 0},
  };
  ID32 key = core::id32("vorn.physics3D.max_bodies");
  bool settings_on = settings::initialized();
  i32 n = 0;
  for (const Case& c : cases) {
    if (c.value != kNoSetting && !settings_on) {
      VORN_SKIP(kSuite, c.what, "the settings store is not running");
      continue;
    }
    if (c.value != kNoSetting) settings::set_int32(key, c.value, false);
    Physics3DData* p = nullptr;
    std::string name = "physics3D.limits." + std::to_string(n++);
    i32 lines = test::count_problem_lines("vorn.physics3D.max_bodies", [&] { p = physics3D_data(settled_world(name.c_str())); });
    if (c.value != kNoSetting) settings::remove(key);
    EXPECT(c.what, p && p->max_bodies == c.expect && rigid3d::world_settings(p->system).max_bodies == c.expect &&
                       lines == c.warn_lines);
  }
  Physics3DData* p = physics3D_data(settled_world("physics3D.limits.pairs"));
  EXPECT("without settings the pair and contact limits are 65356 and 10240",
         p && p->max_body_pairs == 65356 && p->max_contact_constraints == 10240);
}

void gravity() {
  ScopedUniverse scope;
  World w = settled_world("physics3D.gravity");
  Physics3DData* p = physics3D_data(w);
  if (!p) {
    EXPECT("the world has its physics", false);
    return;
  }
  EXPECT("a new simulation falls at (0, -9.81, 0)", std::abs(rigid3d::world_gravity(p->system).y + 9.81) < 1e-6);
  rigid3d::BodySettings s;
  s.shape = rigid3d::make_sphere(0.5);
  s.linear_damping = 0.0f;
  rigid3d::BodyId ball = rigid3d::create_body(p->system, s);
  rigid3d::add_bodies(p->system, &ball, 1, rigid3d::Activation::activate);
  set_gravity_field(physics3D_entity(w), glm::vec3(0.0f, 0.0f, 0.0f));
  EXPECT("a gravity change waits for the changed hook", std::abs(rigid3d::world_gravity(p->system).y + 9.81) < 1e-6);
  test_support::settle_world(w);
  rigid3d::world_step(p->system, 1.0 / 60.0, 1);
  EXPECT("a \"gravity\" change acts from the next step", rigid3d::body_linear_velocity(p->system, ball).y == 0.0f);
  i32 lines = test::count_problem_lines("gravity is not finite", [&] {
    set_gravity_field(physics3D_entity(w), glm::vec3(0.0f, std::numeric_limits<f32>::quiet_NaN(), 0.0f));
    test_support::settle_world(w);
  });
  EXPECT("a gravity that is not finite keeps (0, -9.81, 0) with one line",
         lines == 1 && std::abs(rigid3d::world_gravity(p->system).y + 9.81) < 1e-6);
}

// A definition from an asset may carry more fields than "gravity": changing one of them
// leaves the simulation's gravity alone (the hook does not read "gravity" again).
void other_fields() {
  ScopedUniverse scope;
  const char kEngineBlock[] =
      "block = {\n  fields = [\n"
      "    { name = \"gravity\" type = \"float3\" default = [0 -9.81 0] tags = [] }\n"
      "  ]\n}";
  const char kWider[] =
      "block = {\n  fields = [\n"
      "    { name = \"gravity\" type = \"float3\" default = [0 -9.81 0] tags = [] }\n"
      "    { name = \"label\" type = \"number\" default = 0 tags = [] }\n"
      "  ]\n}";
  if (!blocks::define(kPhysics3DModifier, kWider, sizeof(kWider) - 1)) {
    EXPECT("the wider physics3D definition is taken", false);
    return;
  }
  {
    World w = settled_world("physics3D.other_fields");
    Physics3DData* p = physics3D_data(w);
    blocks::BlockStruct data = modifier::get_blocks(w, kPhysics3DModifier).data;
    const i32 label = blocks::get_field_index(data, id("label"));
    if (p && label >= 0) {
      rigid3d::world_set_gravity(p->system, glm::dvec3(0.0, -2.0, 0.0));
      blocks::field_set<f64>(data, blocks::get_instance(data, physics3D_entity(w)), label, -1, 7.0);
      test_support::deliver_queued();
      test_support::settle_world(w);
      EXPECT("changing another field of the physics3D row does nothing", rigid3d::world_gravity(p->system).y == -2.0);
      set_gravity_field(physics3D_entity(w), glm::vec3(0.0f, -4.0f, 0.0f));
      test_support::settle_world(w);
      EXPECT("while a \"gravity\" change beside it still acts", rigid3d::world_gravity(p->system).y == -4.0);
    } else {
      EXPECT("a world's physics3D row has the wider definition's fields", false);
    }
    destroy(w);
    process_pending_destroys();
  }
  // A definition whose "gravity" is one number: the world falls at the default.
  const char kOneNumber[] =
      "block = {\n  fields = [\n"
      "    { name = \"gravity\" type = \"number\" default = 5 tags = [] }\n"
      "  ]\n}";
  if (blocks::define(kPhysics3DModifier, kOneNumber, sizeof(kOneNumber) - 1)) {
    World w = settled_world("physics3D.number_gravity");
    Physics3DData* p = physics3D_data(w);
    EXPECT("a \"gravity\" of another type than three numbers keeps (0, -9.81, 0)",
           p && glm::length(rigid3d::world_gravity(p->system) - glm::dvec3(0.0, -9.81, 0.0)) < 1e-6);
    destroy(w);
    process_pending_destroys();
  } else {
    EXPECT("the one-number physics3D definition is taken", false);
  }
  blocks::define(kPhysics3DModifier, kEngineBlock, sizeof(kEngineBlock) - 1);
}

void filters() {
  struct Case {
    const char* what;
    bool got, expect;
  };
  bool every = true;
  for (u32 layer = 0; layer < 32; ++layer) every = every && channel_layer_filter3D(32, layer) && channel_layer_filter3D(77, layer);
  const Case cases[] = {
      {"the pair filter refuses a first layer of 32", object_layer_pair_filter3D(32, 0), false},
      {"and a second layer of 40", object_layer_pair_filter3D(0, 40), false},
      {"the channel filter with channel 32 or more accepts every layer below 32", every, true},
      {"but no layer of 32 or more", channel_layer_filter3D(32, 32), false},
      {"a channel below 32 refuses a layer of 32", channel_layer_filter3D(3, 32), false},
  };
  for (const Case& c : cases) EXPECT(c.what, c.got == c.expect);
}

void curves() {
  LinearCurve out;
  out.points.push_back(glm::vec2(5.0f));
  physics_curve_to_linear(curve::Curve{}, out);
  EXPECT("an invalid curve becomes (0, 1), (1, 1), old points cleared",
         out.points.size() == 2 && out.points[0] == glm::vec2(0.0f, 1.0f) && out.points[1] == glm::vec2(1.0f, 1.0f));
  if (!curve::initialized()) {
    VORN_SKIP(kSuite, "curves with keys", "the curve module is not running");
    return;
  }
  curve::Curve c = curve::create();
  physics_curve_to_linear(c, out);
  EXPECT("an engine curve with no keys becomes (0, 1), (1, 1)", out.points.size() == 2 && out.points[0] == glm::vec2(0.0f, 1.0f));
  curve::CurveKey k;
  k.time = 0.0;
  k.value = 2.0;
  curve::add_key(c, k);
  physics_curve_to_linear(c, out);
  bool flat = out.points.size() == 16;
  for (const glm::vec2& q : out.points) flat = flat && std::abs(q.y - 2.0f) < 1e-6f;
  EXPECT("a curve of one key gives 16 samples of its value", flat && out.points[15].x == 1.0f);
  k.time = 1.0;
  k.value = 4.0;
  curve::add_key(c, k);
  physics_curve_to_linear(c, out);
  EXPECT("a curve with keys gives 16 samples from x 0 to x 1",
         out.points.size() == 16 && out.points[0].x == 0.0f && out.points[15].x == 1.0f &&
             std::abs(out.points[0].y - (f32)curve::evaluate(c, 0.0)) < 1e-6f &&
             std::abs(out.points[15].y - (f32)curve::evaluate(c, 1.0)) < 1e-6f);
  curve::destroy(c);
}

void step_table() {
  ScopedUniverse scope;
  World w = settled_world("physics3D.steps");
  struct Case {
    const char* what;
    f64 delta;
    f32 step;
    i32 steps;
  };
  const Case cases[] = {
      {"0.25 s steps 0.1 s in 3 collision steps", 0.25, 0.1f, 3},
      {"0.02 s in 2", 0.02, 0.02f, 2},
      {"0.005 s in 1", 0.005, 0.005f, 1},
      {"1/60 s in 2: the float step lies just above 1/60", 1.0 / 60.0, (f32)(1.0 / 60.0), 2},
      {"1/30 s in 3", 1.0 / 30.0, (f32)(1.0 / 30.0), 3},
      {"a delta of 0 in 1", 0.0, 0.0f, 1},
  };
  for (const Case& c : cases) {
    f32 step = physics3D_step_length(w, c.delta);
    EXPECT(c.what, step == c.step && physics3D_collision_steps(step) == c.steps);
  }
  Physics3DData* p = physics3D_data(w);
  u64 before = p ? rigid3d::world_step_count(p->system) : 0;
  do_tick(w, 0.25);
  EXPECT("the world's tick steps its simulation once", p && rigid3d::world_step_count(p->system) == before + 1);
  tag_add(w, id("edit"));
  f32 edit = physics3D_step_length(w, 0.25);
  EXPECT("an edit world steps with 0 in 1 collision step", edit == 0.0f && physics3D_collision_steps(edit) == 1);
  do_tick(w, 0.25);
  EXPECT("and still steps", p && rigid3d::world_step_count(p->system) == before + 2);
}

void lifetime() {
  ScopedUniverse scope;
  World w = settled_world("physics3D.lifetime");
  blocks::BlockStruct contacts = physics3D_contact_block(w);
  EXPECT("a world's contact block is valid while it lives", contacts && blocks::valid_block(contacts));
  const Physics3DData* live = physics3D_data(w);
  const u32 ticks[2] = {live ? live->tick_before : 0, live ? live->tick_after : 0};
  EXPECT("a world's physics holds its ticks before and after the sim section", frame::tick_valid(ticks[0]) && frame::tick_valid(ticks[1]));
  destroy(w);
  process_pending_destroys();
  EXPECT("a world destroy leaves its contact block invalid", !blocks::valid_block(contacts) && physics3D_contact_block(w) == 0);
  EXPECT("... and gives back both of its ticks", !frame::tick_valid(ticks[0]) && !frame::tick_valid(ticks[1]));

  World v = settled_world("physics3D.no_entity");
  Physics3DData* p = physics3D_data(v);
  rigid3d::WorldId system = p ? p->system : rigid3d::WorldId{};
  const u32 v_ticks[2] = {p ? p->tick_before : 0, p ? p->tick_after : 0};
  entity::destroy(physics3D_entity(v));
  test_support::settle_world(v);
  EXPECT("without its physics entity the world answers neutral values",
         physics3D_data(v) == nullptr && physics3D_contact_block(v) == 0 && !rigid3d::world_is_valid(system));
  EXPECT("... and its physics ticks are given back while the world lives",
         v_ticks[0] && v_ticks[1] && !frame::tick_valid(v_ticks[0]) && !frame::tick_valid(v_ticks[1]));
  do_tick(v, 0.1);
  physics3D_resolve(v);
  EXPECT("and its tick and resolve do nothing", valid(v));
}

// An edit world steps with 0 and still commits its debug draw every tick.
void debug_draw_commit() {
  assets::testing::ScopedRegistry registry;
  render::test::RecordingRenderer renderer{false};
  ScopedUniverse scope;
  bool own_draw = !draw::initialized();
  draw::test::define_draw_basis(draw::kSolidBasis);
  draw::test::define_draw_basis(draw::kLineBasis);
  if (own_draw) draw::init();
  {
    World w = settled_world("physics3D.debug");
    tag_add(w, id("edit"));
    Physics3DData* p = physics3D_data(w);
    u32 ctx = p && p->debug_renderer ? p->debug_renderer->context : 0;
    if (!ctx) {
      EXPECT("the debug renderer has a draw context on the world's render set", false);
    } else {
      rigid3d::BodySettings s;
      s.shape = rigid3d::make_box({0.5, 0.5, 0.5});
      s.position = {0.0, 2.0, 0.0};
      rigid3d::BodyId box = rigid3d::create_body(p->system, s);
      rigid3d::add_bodies(p->system, &box, 1, rigid3d::Activation::activate);
      p->debug_draw = 1;
      do_tick(w, 0.25);
      u64 lines = render::geometry::get_vert_count(draw::get_line_geometry(ctx));
      EXPECT("an edit world's tick draws the debug view and commits it", lines > 0);
      EXPECT("without moving the body (a step of 0)", rigid3d::body_position(p->system, box).y == 2.0);
      if (settings::initialized()) {
        // A second box whose user data is the world body's entity, its body3D row not drawn.
        s.position = {3.0, 2.0, 0.0};
        s.user_data = p->world_body_entity;
        rigid3d::BodyId hidden = rigid3d::create_body(p->system, s);
        rigid3d::add_bodies(p->system, &hidden, 1, rigid3d::Activation::activate);
        ModifierView view = modifier::get_view(kBody3DModifier, p->world_body_entity);
        blocks::field_set<bool>(view.data, view.instance, blocks::get_field_index(view.data, id("debug_draw")), -1, false);
        test_support::deliver_queued();
        do_tick(w, 0.25);
        u64 both = render::geometry::get_vert_count(draw::get_line_geometry(ctx));
        ID32 key = core::id32("vorn.physics3D.debug_draw_filter");
        settings::set_bool(key, true, false);
        do_tick(w, 0.25);
        u64 filtered = render::geometry::get_vert_count(draw::get_line_geometry(ctx));
        settings::remove(key);
        EXPECT("the body draw filter follows the body3D row's debug_draw only when the setting asks",
               both == 2 * lines && filtered == lines);
      } else {
        VORN_SKIP(kSuite, "the body draw filter", "the settings store is not running");
      }
      {
        // A static mesh's triangles are drawn filled as well as outlined.
        const glm::vec3 corners[3] = {{-1, 0, -1}, {1, 0, -1}, {0, 0, 1}};
        const rigid3d::MeshTriangle triangle{0, 1, 2, 0};
        rigid3d::BodySettings m;
        m.motion_type = rigid3d::MotionType::is_static;
        m.shape = rigid3d::make_mesh(corners, 3, &triangle, 1, nullptr, 0);
        m.position = {6.0, 0.0, 0.0};
        rigid3d::BodyId mesh = rigid3d::create_body(p->system, m);
        rigid3d::add_bodies(p->system, &mesh, 1, rigid3d::Activation::dont_activate);
        do_tick(w, 0.25);
        EXPECT("a static mesh in the debug view is drawn filled", render::geometry::get_vert_count(draw::get_geometry(ctx)) >= 3);
      }
      p->debug_draw = 0;
      do_tick(w, 0.25);
      EXPECT("a tick without debug drawing still commits (the lines go)",
             render::geometry::get_vert_count(draw::get_line_geometry(ctx)) == 0);
    }
    destroy(w);
    process_pending_destroys();
  }
  if (own_draw) draw::shutdown();
}

void register_physics3D_tests() {
  vorn::test::register_test("physics3D", "set-up", set_up);
  vorn::test::register_test("physics3D", "registration", registration);
  vorn::test::register_test("physics3D", "limits", limits);
  vorn::test::register_test("physics3D", "gravity", gravity);
  vorn::test::register_test("physics3D", "other fields", other_fields);
  vorn::test::register_test("physics3D", "filters", filters);
  vorn::test::register_test("physics3D", "curves", curves);
  vorn::test::register_test("physics3D", "step table", step_table);
  vorn::test::register_test("physics3D", "lifetime", lifetime);
  vorn::test::register_test("physics3D", "debug draw commit", debug_draw_commit);
}

VORN_TEST_REGISTRAR(register_physics3D_tests);

}}  // namespace VORN_UNIT

}  // namespace vorn::world::physics3D_test
