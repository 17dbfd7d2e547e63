// Suite "script.physics": the physics listener pairs and the 2D classes Body2D, Joint2D and
// Physics2D driven through a VM of the case's own on the null device. The engine's 2D modules
// bind whole; the 3D classes are declared here with their listener pair only (their other
// methods live in their own modules). Listeners log what their block holds into a script
// class; deliveries are made by the world's own calls, so the cases see when a listener runs.

#include <algorithm>
#include <string>

#include "core/runtime/script/vorn.script.h"
#include "core/runtime/blocks/vorn.blocks.tests.h"
#include "core/runtime/test/vorn.test.h"
#include "core/runtime/test/vorn.test.support.h"
#include "core/runtime/world/vorn.world.bind.h"
#include "core/runtime/world/physics/vorn.world.physics.joints.h"
#include "core/runtime/world/physics/vorn.world.physics2D.h"
#include "core/runtime/world/physics/vorn.world.physics3D.h"
#include "core/runtime/world/physics/vorn.world.physics3D.tests.h"
#include "core/runtime/world/vorn.world.tests.h"
#include "core/runtime/world/vorn.world.transform.h"

namespace vorn::world::physics_bind_test {

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("script.physics");

namespace {

using test_support::script_entity;
using test_support::script_world;
namespace rows = test_support::physics_rows;

using test_support::ModuleFile;
const ModuleFile kModules[] = {
    {physics2D::kBody2DName, "modules/vorn/assets/system/physics/body2D.modifier.wren", "Body2D", 13},
    {kJoint2DName, "modules/vorn/assets/system/physics/joint2D.modifier.wren", "Joint2D", 4},
    {physics2D::kPhysics2DName, "modules/vorn/assets/system/physics/physics2D.modifier.wren", "Physics2D", 11},
    {"vorn: system/physics/body3D.modifier", "modules/vorn/assets/system/physics/body3D.modifier.wren", "Body3D", 0},
};

// The other 3D listening classes, declared here with their listener pair only.
const char* const k3DClasses[][2] = {
    {"vorn: system/physics/character3D.modifier", "Character3D"},
    {"vorn: system/physics/physics3D.modifier", "Physics3D"}, {"vorn: system/physics/joint3D.modifier", "Joint3D"},
    {"vorn: system/physics/vehicle3D.modifier", "Vehicle3D"},
};

// Listeners made by Seen.watch(label, field) log [label, block, rows]: `rows` the field's
// value in each row. Seen.own(label, entity) logs [label, block, count, whether every row
// names the entity as body or other_body].
const char kLogModule[] = R"(import "vorn: blocks" for Block
class Seen {
  static calls { __calls == null ? (__calls = []) : __calls }
  static reset() { __calls = [] }
  static watch(label, field) {
    return Fn.new {|b|
      var values = []
      for (i in 0...Block.count(b)) values.add(Block.field_get_path(b, Block.get_at(b, i), field))
      calls.add([label, b, values])
    }
  }
  static own(label, entity) {
    return Fn.new {|b|
      var mine = true
      for (i in 0...Block.count(b)) {
        var row = Block.get_at(b, i)
        mine = mine && (Block.field_get_path(b, row, "body") == entity || Block.field_get_path(b, row, "other_body") == entity)
      }
      calls.add([label, b, Block.count(b), mine])
    }
  }
}
)";

std::string import_lines() {
  std::string out = "import \"physics_bind_log\" for Seen\nimport \"vorn: blocks\" for Block\n" +
                    test_support::import_lines(kModules, sizeof(kModules) / sizeof(kModules[0]));
  for (const auto& c : k3DClasses) out += std::string("import \"") + c[0] + "\" for " + c[1] + "\n";
  return out;
}

// A world whose slot 0 meets itself, static ground with a box collider and a VM importing the
// modules; `run` puts W (the world) before the body.
struct PhysicsVM {
  test_support::ScopedUniverse scope;
  World w = 0;
  ID32 solid = strings::add("script.physics/solid.channel");
  test_support::BindingVM script{"physics_bind_case_", import_lines()};
  bool declared = true;

  PhysicsVM() {
    physics::CollisionConfig& c = physics::config();
    c.channel_count = 1;
    c.channel_ids[0] = solid;
    c.pairs[0][0] = 1;
    u64 block_mask = 0;
    physics::response_set(block_mask, 0, physics::CollisionResponse::block);
    vn::array::push(c.presets, physics::CollisionPreset{strings::add("script.physics/solid.preset"), 0, block_mask});
    w = create(strings::add("script.physics.test"));
    rows::settle(w);
    const std::string blocks_source = test::blocks_fixture::read_source("modules/vorn/assets/blocks.wren");
    declared = !blocks_source.empty() && script.declare("vorn: blocks", blocks_source.c_str()) &&
               script.declare("physics_bind_log", kLogModule);
    declared = declared && test_support::declare_modules(script, kModules, sizeof(kModules) / sizeof(kModules[0]));
    for (const auto& c3 : k3DClasses) {
      const std::string source = std::string("class ") + c3[1] +
                                 " {\n  foreign static listen_(target, fn)\n  foreign static unlisten(target, handle)\n}\n";
      declared = declared && script.declare(c3[0], source.c_str());
    }
  }
  ~PhysicsVM() {
    script.close();
    destroy(w);
    process_pending_destroys();
  }
  std::string run(const std::string& body) { return script.run("var W = " + script_world(w) + "\n" + body); }

  // An entity at p with a body2D of the motion type and a box collider of the size.
  Entity box2D(glm::vec2 p, glm::vec2 size, const char* motion) {
    Entity e = entity::create(w);
    transform::make_with(e, glm::vec3(p, 0.0f), glm::quat(1, 0, 0, 0), glm::vec3(1.0f));
    rows::add(w, physics2D::kBody2D, e, std::string("motion_type = \"") + motion + "\" collision_preset = \"script.physics/solid.preset\"");
    rows::add(w, physics2D::collider_type(physics2D::ColliderKind::box), e,
              "size = [" + std::to_string(size.x) + " " + std::to_string(size.y) + "]", e);
    return e;
  }
  void step2D() { modifier_tick(w, physics2D::kPhysics2D, 1.0 / 60.0); }
  // A joint entity of the type without bodies: it can be broken, and is never built.
  Entity joint(ID32 type) {
    Entity j = entity::create(w);
    modifier_create(type, j);
    rows::settle(w);
    return j;
  }
};

std::string tagged(Entity e) { return std::to_string(core::tag(e, core::Tag::entity)); }

void module_case() {
  PhysicsVM t;
  EXPECT("the engine's 2D physics modules declare with every method bound", t.declared);
  for (const ModuleFile& m : kModules)
    if (m.rows)
      EXPECT((std::string(m.class_name) + " has its rows").c_str(), bind::bound_signatures(m.module, m.class_name).size() == m.rows);
  bool pairs = true;
  std::vector<std::pair<const char*, const char*>> listening = {{"vorn: system/physics/body3D.modifier", "Body3D"}};
  for (const auto& c : k3DClasses) listening.push_back({c[0], c[1]});
  for (const auto& c : listening) {
    const std::vector<std::string> s = bind::bound_signatures(c.first, c.second);
    pairs = pairs && std::find(s.begin(), s.end(), "listen_(_,_)") != s.end() && std::find(s.begin(), s.end(), "unlisten(_,_)") != s.end();
  }
  EXPECT("each 3D listening class has its listener pair", pairs);
}

void refusal_case() {
  PhysicsVM t;
  const Entity e = entity::create(t.w);
  const std::string E = script_entity(e);
  struct Case {
    std::string body, expect;
  };
  const Case cases[] = {
      {"return Body2D.listen_(W, Fn.new {|b| })", "!invalid entity"},
      {"return Body2D.listen_(" + test_support::script_handle(0xfffff, core::Tag::entity) + ", Fn.new {|b| })",
       "!invalid or destroyed entity `1048575` for arg `entity`!"},
      {"return Physics2D.listen_(0, Fn.new {|b| })", "!world `0` is an invalid world?!"},
      {"return Physics3D.listen_(" + E + ", Fn.new {|b| })", "!invalid world"},
      {"return Joint3D.unlisten(" + E + ", \"1\")", "!handle must be a number."},
      {"return Body2D.add_force(" + E + ", 1)", "!float2 expected a list as input"},
      {"return Body2D.add_impulse(" + E + ", [1], [0, 0])", "!float2 arguments require at least 2 elements (x,y)"},
      {"return Physics2D.query_box_(0, [0, 0], [1, 1])", "!world `0` is an invalid world?!"},
      {"return Physics2D.cast_ray_(W, [0, 0], [1, 0], 5, 3)", "!channel must be a string."},
      {"return Physics2D.cast_ray_closest_(W, [0, 0], [1, 0], 5, 3)", "!channel must be a string."},
      {"return Physics2D.cast_ray_(W, 0, [1, 0], 5)", "!float2 expected a list as input"},
      {"return Physics2D.cast_ray_(W, [0, 0], [1], 5)", "!float2 arguments require at least 2 elements (x,y)"},
      {"return Physics2D.cast_ray_closest_(W, [0, 0], [1, 0], \"far\")", "!distance must be a number."},
      {"return Physics2D.query_box_(W, [0, 0], 1)", "!float2 expected a list as input"},
      {"return Physics2D.query_box_(W, [0, 0], [1, 1], 3)", "!channel must be a string."},
      {"return Physics2D.query_circle_(W, 0, 1)", "!float2 expected a list as input"},
      {"return Physics2D.query_circle_(W, [0, 0], \"wide\")", "!radius must be a number."},
      {"return Physics2D.query_circle_(W, [0, 0], 1, 3)", "!channel must be a string."},
      {"return Body2D.add_force(" + E + ", [1, 0], 2)", "!float2 expected a list as input"},
      {"return Body2D.add_torque(" + E + ", \"spin\")", "!value must be a number."},
      {"return Body2D.add_force_and_torque(" + E + ", [1, 0], \"spin\")", "!torque must be a number."},
      // Entities without a body or joint are left alone.
      {"return Body2D.get_aabb(" + E + ")", "[0, 0, 0, 0]"},
      {"return Body2D.get_collision_response(" + E + ", \"script.physics/solid.channel\")", "ignore"},
      {"Joint2D.break_joint(" + E + ")\nJoint2D.rebuild(" + E + ")\nreturn Body2D.add_torque(" + E + ", 1) == Body2D", "true"},
  };
  for (const Case& c : cases) EXPECT(c.body.c_str(), t.run(c.body) == c.expect);
}

// A break reaches the joint's listener at the next delivery with that joint's row only.
void joint_break_case() {
  PhysicsVM t;
  const Entity a = t.joint(kJoint2DModifier), b = t.joint(kJoint2DModifier);
  const std::string A = script_entity(a), B = script_entity(b);
  EXPECT("Joint2D.break_joint calls no listener inside the call",
         t.run("Joint2D.listen_(" + A + ", Seen.watch(\"a\", \"joint_entity\"))\nJoint2D.listen_(" + B +
               ", Seen.watch(\"b\", \"joint_entity\"))\nJoint2D.break_joint(" + A + ")\nreturn Seen.calls.count") == "0");
  joint2D_deliver_events(t.w);
  EXPECT("the next delivery hands the broken joint's listener its row, and nothing to the other",
         t.run("return Seen.calls.map {|c| [c[0], c[2]] }.toList") == "[[a, [" + tagged(a) + "]]]");
  joint2D_deliver_events(t.w);
  EXPECT("a delivery with nothing pending calls nothing", t.run("return Seen.calls.count") == "1");
  t.run("Joint2D.rebuild(" + A + ")");
  const Joint2DRecord* ra = joint2D_record(a);
  const bool rebuilt = ra && !ra->broken && ra->pending && joint2D_record(b) && !joint2D_record(b)->pending;
  t.run("Joint2D.break_joint(" + A + ")");
  joint2D_deliver_events(t.w);
  EXPECT("Joint2D.rebuild makes the broken joint pending, and it can break again: a second row to its listener",
         rebuilt && ra->broken &&
             t.run("return Seen.calls.map {|c| [c[0], c[2]] }.toList") == "[[a, [" + tagged(a) + "]], [a, [" + tagged(a) + "]]]");
  t.run("Seen.reset()");
  joint2D_deliver_events(t.w);
  t.run("Physics2D.listen_(W, Seen.watch(\"world\", \"body\"))");
  t.step2D();
  EXPECT("a 2D step without contacts calls no contact listener", t.run("return Seen.calls.count") == "0");

  const Entity c = t.joint(kJoint3DModifier);
  t.run("Seen.reset()\nJoint3D.listen_(" + script_entity(c) + ", Seen.watch(\"c\", \"kind\"))");
  joint3D_break(c);
  const bool quiet = t.run("return Seen.calls.count") == "0";
  physics3D_emit_events(t.w);
  EXPECT("a 3D break reaches its Joint3D listener at the next delivery, with the kind's id",
         quiet && t.run("return Seen.calls.map {|c| [c[0], c[2]] }.toList") == "[[c, [hinge]]]");
}

// Contacts: two entity listeners share one scratch block, each with its own rows; a world
// listener gets the whole contact block.
void contact_case() {
  PhysicsVM t;
  t.box2D({0, 0}, {20, 1}, "is_static");
  const Entity a = t.box2D({-3, 1}, {1, 1}, "is_dynamic"), b = t.box2D({3, 1}, {1, 1}, "is_dynamic");
  const std::string A = script_entity(a), B = script_entity(b);
  EXPECT("listen_ answers callback handles",
         t.run("return [Body2D.listen_(" + A + ", Seen.own(\"a\", " + A + ")), Body2D.listen_(" + B + ", Seen.own(\"b\", " + B +
               ")), Physics2D.listen_(W, Seen.own(\"w\", 0))].all {|h| h > 0 }") == "true");
  t.step2D();
  const std::string contacts = std::to_string(physics2D_world(*get_data(t.w))->contacts.id);
  EXPECT("two body listeners get one scratch block, each with its own rows",
         t.run("var a = Seen.calls.where {|c| c[0] == \"a\" }.toList\nvar b = Seen.calls.where {|c| c[0] == \"b\" }.toList\n"
               "return a.count == 1 && b.count == 1 && a[0][1] == b[0][1] && a[0][1] != " + contacts +
               " && a[0][2] > 0 && b[0][2] > 0 && a[0][3] && b[0][3]") == "true");
  EXPECT("the world listener gets the contact block",
         t.run("var w = Seen.calls.where {|c| c[0] == \"w\" }.toList\nreturn w.count == 1 && w[0][1] == " + contacts) == "true");

  // A 3D body dropped on static ground: its listener and the world's see the contact.
  using namespace physics3D_test_support;
  const Entity ground = body_at(t.w, {0, -0.5f, 0}, "motion_type = \"is_static\"");
  rows::add(t.w, collider(Collider3DKind::box), ground, "size = [20 1 20]", ground);
  const Entity ball = body_at(t.w, {0, 0.49f, 0}, "");
  rows::add(t.w, collider(Collider3DKind::sphere), ball, "radius = 0.5", ball);
  physics3D_resolve(t.w);
  const std::string G = script_entity(ground), S = script_entity(ball);
  t.run("Seen.reset()\nBody3D.listen_(" + S + ", Seen.own(\"ball\", " + S + "))\nBody3D.listen_(" + G + ", Seen.own(\"ground\", " + G +
        "))\nPhysics3D.listen_(W, Seen.watch(\"world\", \"body\"))");
  tick(t.w, 0.016, 2);
  EXPECT("a 3D contact reaches the world listener, and each body listener, in one scratch block, only rows of its body",
         t.run("var world = Seen.calls.where {|c| c[0] == \"world\" }.toList\nvar ball = Seen.calls.where {|c| c[0] == \"ball\" }.toList\n"
               "var ground = Seen.calls.where {|c| c[0] == \"ground\" }.toList\n"
               "return [world.count > 0 && world[0][2].count > 0, ball.count > 0 && ground.count > 0, "
               "(ball + ground).all {|c| c[3] && c[2] > 0 && c[1] == ball[0][1] && c[1] != world[0][1] }]") == "[true, true, true]");
}

// A script's Body2D and Physics2D listeners see a body enter and leave a sensor twice: the
// kinds of the pair's rows, step by step, from both halves of each cycle.
void sensor_case() {
  PhysicsVM t;
  const Entity sensor = t.box2D({0, 0}, {2, 2}, "is_static");
  rows::edit(physics2D::kBody2D, sensor, "is_sensor = true");
  const Entity v = t.box2D({10, 0}, {1, 1}, "is_dynamic");
  rows::edit(physics2D::kBody2D, v, "gravity_scale = 0");
  const std::string V = script_entity(v), S = tagged(sensor), Vt = tagged(v);
  t.run("Body2D.listen_(" + V + ", Seen.watch(\"v\", \"kind\"))\nPhysics2D.listen_(W, Fn.new {|b|\n"
        "  var kinds = []\n  for (i in 0...Block.count(b)) {\n    var row = Block.get_at(b, i)\n"
        "    var pair = [Block.field_get_path(b, row, \"body\"), Block.field_get_path(b, row, \"other_body\")]\n"
        "    if (pair.contains(" + S + ") && pair.contains(" + Vt + ")) kinds.add(Block.field_get_path(b, row, \"kind\"))\n  }\n"
        "  Seen.calls.add([\"w\", b, kinds])\n})");
  std::string seen[2];
  for (int step = 0; step < 12; ++step) {
    // In for steps 0-2 and 6-8, out for the others.
    transform::set_pos_world(v, (step % 6) < 3 ? glm::vec3(0, 1.2f, 0) : glm::vec3(10, 0, 0));
    transform::sync_world(t.w);
    t.run("Seen.reset()");
    t.step2D();
    for (int k = 0; k < 2; ++k)
      seen[k] += t.run(std::string("var out = []\nfor (c in Seen.calls) if (c[0] == \"") + (k ? "w" : "v") +
                       "\") out = out + c[2].where {|k| k != \"active\" }.toList\nreturn out.join(\",\")") + ";";
  }
  const std::string expect = "begin;;;end;;;begin;;;end;;;";
  EXPECT("the body's listener: begin entering, end leaving, twice (saw " + seen[0] + ")", seen[0] == expect);
  EXPECT("the world's listener: the same pair's begin and end, twice (saw " + seen[1] + ")", seen[1] == expect);
}

void unlisten_case() {
  PhysicsVM t;
  t.box2D({0, 0}, {20, 1}, "is_static");
  const Entity a = t.box2D({0, 1}, {1, 1}, "is_dynamic"), quiet = t.box2D({40, 10}, {1, 1}, "is_dynamic");
  const World other = create(strings::add("script.physics.other"));
  rows::settle(other);
  const Entity elsewhere = entity::create(other);
  const std::string A = script_entity(a), Q = script_entity(quiet), X = script_entity(elsewhere), O = script_world(other);
  t.run("var h = Body2D.listen_(" + A + ", Seen.own(\"a\", " + A + "))\nvar g = Physics2D.listen_(W, Seen.own(\"w\", 0))\n"
        "Seen.calls.add(h)\nSeen.calls.add(g)");
  const std::string H = "Seen.calls[0]", Gh = "Seen.calls[1]";
  EXPECT("unlisten through another entity, another world or another class removes nothing",
         t.run("return [Body2D.unlisten(" + Q + ", " + H + "), Body2D.unlisten(" + X + ", " + H + "), Physics2D.unlisten(W, " + H +
               "), Physics2D.unlisten(" + O + ", " + Gh + "), Body2D.unlisten(" + A + ", " + Gh + ")]") ==
             "[false, false, false, false, false]");
  t.step2D();
  EXPECT("... and both listeners still fire",
         t.run("return [Seen.calls.any {|c| c is List && c[0] == \"a\" }, Seen.calls.any {|c| c is List && c[0] == \"w\" }]") ==
             "[true, true]");
  EXPECT("the first unlisten answers true, the second false",
         t.run("return [Body2D.unlisten(" + A + ", " + H + "), Body2D.unlisten(" + A + ", " + H + "), Physics2D.unlisten(W, " + Gh +
               "), Physics2D.unlisten(W, " + Gh + "), Physics2D.unlisten(W, 123456)]") == "[true, false, true, false, false]");
  t.run("Seen.reset()");
  const u64 before = script::callback_count();
  t.step2D();
  EXPECT("unlistened: nothing is called", t.run("return Seen.calls.count") == "0");

  // Records go with their entity and with their world.
  t.run("Body2D.listen_(" + Q + ", Seen.own(\"q\", " + Q + "))\nPhysics2D.listen_(" + O + ", Seen.own(\"o\", 0))");
  const bool made = script::callback_count() == before + 2;
  entity::destroy(quiet);
  rows::settle(t.w);
  const bool entity_gone = script::callback_count() == before + 1;
  destroy(other);
  process_pending_destroys();
  EXPECT("a listener's record goes with its entity, then with its world", made && entity_gone && script::callback_count() == before);
}

void body_case() {
  PhysicsVM t;
  const Entity two = t.box2D({0, 0}, {1, 1}, "is_static");
  rows::add(t.w, physics2D::collider_type(physics2D::ColliderKind::circle), two, "radius = 1 center = [3 0]", two);
  EXPECT("get_aabb of a body with two shapes spans both",
         t.run("var b = Body2D.get_aabb(" + script_entity(two) + ")\nreturn [b[0] < -0.49 && b[0] > -0.52, b[1] < -0.99 && b[1] > -1.02, "
                                                                 "b[2] > 3.99 && b[2] < 4.02, b[3] > 0.99 && b[3] < 1.02]") ==
             "[true, true, true, true]");
  const std::string E = script_entity(two);
  struct Case {
    const char* response;
    const char* expect;
  };
  for (Case c : {Case{"overlap", "overlap"}, Case{"Block", "block"}, Case{"ignore", "ignore"}, Case{"anything", "block"}})
    EXPECT((std::string("set_collision_response \"") + c.response + "\" reads back \"" + c.expect + "\"").c_str(),
           t.run(std::string("Body2D.set_collision_response(") + E + ", \"script.physics/solid.channel\", \"" + c.response +
                 "\")\nreturn Body2D.get_collision_response(" + E + ", \"script.physics/solid.channel\")") == c.expect);

  const Entity mover = t.box2D({20, 5}, {1, 1}, "is_dynamic");
  const std::string M = script_entity(mover);
  t.run("Body2D.add_impulse(" + M + ", [3, 0])");
  const glm::vec3 before = transform::get_pos_world(mover);
  t.step2D();
  EXPECT("an impulse from a script moves the body along it", transform::get_pos_world(mover).x > before.x + 0.01f);

  // Each push on a body of its own, weightless: the signs of the move along x and y and of the
  // turn after one step. P is the body's centre; points are in the world.
  struct Push {
    const char* call;
    int x, y, turn;
  };
  const Push pushes[] = {
      {"Body2D.add_force(B, [600, 0])", 1, 0, 0},
      {"Body2D.add_force(B, [600, 0], [P0, P1 + 0.5])", 1, 0, -1},
      {"Body2D.add_torque(B, 50)", 0, 0, 1},
      {"Body2D.add_force_and_torque(B, [0, 600], -50)", 0, 1, -1},
      {"Body2D.add_impulse(B, [0, -3])", 0, -1, 0},
      {"Body2D.add_impulse(B, [3, 0], [P0, P1 - 0.5])", 1, 0, 1},
      {"Body2D.add_angular_impulse(B, -1)", 0, 0, -1},
  };
  auto sign = [](f32 v) { return v > 1e-3f ? 1 : v < -1e-3f ? -1 : 0; };
  f32 x = 40.0f;
  for (const Push& p : pushes) {
    const glm::vec2 at(x, 20.0f);
    x += 10.0f;
    const Entity e = t.box2D(at, {1, 1}, "is_dynamic");
    rows::edit(physics2D::kBody2D, e, "gravity_scale = 0");
    physics2D_resolve(t.w);
    std::string call = p.call;
    for (auto [from, to] : {std::pair<std::string, std::string>{"B", script_entity(e)}, {"P0", std::to_string(at.x)}, {"P1", std::to_string(at.y)}})
      for (size_t i = call.find(from, call.find('(')); i != std::string::npos; i = call.find(from, i + to.size())) call.replace(i, from.size(), to);
    const std::string got = t.run("return " + call);
    t.step2D();
    const glm::vec3 moved = transform::get_pos_world(e) - glm::vec3(at, 0.0f);
    const f32 turned = transform::get_angle2D_world(e);
    EXPECT(std::string(p.call) + " moves and turns the body as it should (" + got + " " + std::to_string(moved.x) + " " + std::to_string(moved.y) +
               " " + std::to_string(turned) + ")",
           got == "Body2D" && sign(moved.x) == p.x && sign(moved.y) == p.y && sign(turned) == p.turn);
  }

  // A second channel: set_collision_channel moves the body to its slot; a name that is not a
  // string is refused and keeps it.
  physics::CollisionConfig& c = physics::config();
  c.channel_ids[1] = strings::add("script.physics/second.channel");
  c.channel_count = 2;
  Body2DData* record = body2D_record(*get_data(t.w), two);
  const std::string moved = t.run("return Body2D.set_collision_channel(" + E + ", \"script.physics/second.channel\")");
  const bool second = record && record->channel_slot == 1;
  EXPECT("set_collision_channel moves the body to the channel's slot; a number is refused and keeps it",
         moved == "Body2D" && second && t.run("return Body2D.set_collision_channel(" + E + ", 0)") == "!channel must be a string." &&
             record->channel_slot == 1);
}

void query_case() {
  PhysicsVM t;
  const Entity near_box = t.box2D({3, 0}, {1, 1}, "is_static"), far_box = t.box2D({6, 0}, {1, 1}, "is_static");
  physics2D_resolve(t.w);
  const std::string Nb = script_entity(near_box), Fb = script_entity(far_box);
  EXPECT("cast_ray_ lists the nearer body first",
         t.run("var b = Physics2D.cast_ray_(W, [0, 0], [1, 0], 10)\nreturn [Block.count(b), Block.field_get_path(b, Block.get_at(b, 0), "
               "\"body_entity\") == " + Nb + ", Block.field_get_path(b, Block.get_at(b, 1), \"body_entity\") == " + Fb + "]") ==
             "[2, true, true]");
  EXPECT("a direction of length 2 halves the distance of the hit",
         t.run("var d = Fn.new {|v|\nvar b = Physics2D.cast_ray_closest_(W, [0, 0], v, 10)\nreturn Block.field_get_path(b, Block.get_at(b, 0), \"distance\")\n}\n"
               "var one = d.call([1, 0])\nvar two = d.call([2, 0])\nreturn (one - 2.5).abs < 0.02 && (two - one / 2).abs < 0.01") == "true");
  EXPECT("cast_ray_closest_ gives the nearer body only",
         t.run("var b = Physics2D.cast_ray_closest_(W, [0, 0], [1, 0], 10)\nreturn [Block.count(b), Block.field_get_path(b, Block.get_at(b, 0), "
               "\"body_entity\") == " + Nb + "]") == "[1, true]");
  EXPECT("a ray that hits nothing answers 0", t.run("return Physics2D.cast_ray_closest_(W, [0, 5], [1, 0], 10)") == "0");
  EXPECT("an empty-space query answers an empty block",
         t.run("var b = Physics2D.query_box_(W, [100, 100], [1, 1])\nvar c = Physics2D.query_circle_(W, [100, 100], 1)\n"
               "return [b > 0, Block.count(b), c > 0, Block.count(c)]") == "[true, 0, true, 0]");
  std::string channelled;
  const i32 unknown = test::count_problem_lines("unknown channel", [&] {
    channelled = t.run("var c = \"script.physics/solid.channel\"\nreturn [Block.count(Physics2D.cast_ray_(W, [0, 0], [1, 0], 10, c)), "
                       "Block.count(Physics2D.cast_ray_closest_(W, [0, 0], [1, 0], 10, c)), Block.count(Physics2D.query_box_(W, [3, 0], [10, 1], c)), "
                       "Block.count(Physics2D.query_circle_(W, [6, 0], 0.25, c))]");
  });
  EXPECT("the channel forms of the queries, given the bodies' own channel, find them", unknown == 0 && channelled == "[2, 1, 2, 1]");
  EXPECT("a circle query finds the box it meets with its bounds",
         t.run("var b = Physics2D.query_circle_(W, [3, 0], 0.25)\nvar r = Block.get_at(b, 0)\nreturn [Block.count(b), "
               "Block.field_get_path(b, r, \"body_entity\") == " + Nb + "]") == "[1, true]");
  std::string unfiltered;
  const i32 warned = test::count_problem_lines("unknown channel", [&] {
    unfiltered = t.run("var b = Physics2D.query_box_(W, [3, 0], [10, 1], \"script.physics/no such channel\")\nreturn Block.count(b)");
  });
  EXPECT("an unknown channel warns once per call and filters nothing", unfiltered == "2" && warned == 1);
  std::string nan_ray;
  const i32 refusals = test::count_problem_lines("is not finite, refused", [&] { nan_ray = t.run("return Physics2D.cast_ray_(W, [0/0, 0], [1, 0], 10)"); });
  EXPECT("a NaN ray answers 0 with the layer's one warning", nan_ray == "0" && refusals == 1);

  Physics2DWorld* pw = physics2D_world(*get_data(t.w));
  const std::string on = t.run("return Physics2D.set_debug_draw(W, true)");
  const bool drawing = pw->debug_draw_enabled == 1;
  t.run("Physics2D.set_debug_draw(W, false)");
  EXPECT("set_debug_draw switches the world's 2D debug view on and off", on == "Physics2D" && drawing && pw->debug_draw_enabled == 0);

  // Without 2D physics: every query answers 0, and listening gives no handle.
  vn::Array<Entity> own(vn::default_allocator());
  entity::get_named_all(t.w, strings::add(physics2D::kWorldEntityName), own);
  modifier_destroy(physics2D::kPhysics2D, own[0]);
  rows::settle(t.w);
  EXPECT("a world without 2D physics answers 0 to a query, a ray and a listen",
         t.run("return [Physics2D.query_box_(W, [0, 0], [1, 1]), Physics2D.query_circle_(W, [0, 0], 1), Physics2D.cast_ray_(W, [0, 0], [1, 0], 10), "
               "Physics2D.listen_(W, Fn.new {|b| })]") == "[0, 0, 0, 0]");
  EXPECT("set_debug_draw on a world without 2D physics does nothing", t.run("Physics2D.set_debug_draw(W, false)\nreturn 1") == "1");
}

}  // namespace

static void register_script_physics() {
  test::register_test("script.physics", "module", module_case);
  test::register_test("script.physics", "refusals", refusal_case);
  test::register_test("script.physics", "joint breaks", joint_break_case);
  test::register_test("script.physics", "contacts", contact_case);
  test::register_test("script.physics", "sensor enter and leave, twice", sensor_case);
  test::register_test("script.physics", "unlisten", unlisten_case);
  test::register_test("script.physics", "body2D", body_case);
  test::register_test("script.physics", "queries", query_case);
}
VORN_TEST_REGISTRAR(register_script_physics);

}}  // namespace VORN_UNIT

}  // namespace vorn::world::physics_bind_test
