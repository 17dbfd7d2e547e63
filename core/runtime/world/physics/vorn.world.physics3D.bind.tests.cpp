// Suite "script.physics3D": the 3D physics classes of the engine's "vorn: system/physics/..."
// modules driven from a VM of the case's own, headless: every declared method bound, the
// body accessors and their argument errors, the character operations and collision check,
// the extended update's settings, ray casts and overlap queries with channels and refused
// rays, and the joint, vehicle and wheel operations.

#include <cmath>
#include <cstring>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "core/runtime/blocks/vorn.blocks.tests.h"
#include "core/runtime/test/vorn.test.h"
#include "core/runtime/test/vorn.test.support.h"
#include "core/runtime/world/physics/vorn.world.physics.joints.h"
#include "core/runtime/world/physics/vorn.world.physics.row.h"
#include "core/runtime/world/physics/vorn.world.physics3D.tests.h"
#include "core/runtime/world/physics/vorn.world.physics3D.vehicle.h"

namespace vorn::world::physics3D_bind_test {

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("script.physics3D");

using test_support::ScopedUniverse;
using namespace physics3D_test_support;

struct ModuleFile {
  const char* name;
  const char* file;
  const char* class_name;
};
const ModuleFile kModules[] = {
    {"vorn: system/physics/body3D.modifier", "modules/vorn/assets/system/physics/body3D.modifier.wren", "Body3D"},
    {"vorn: system/physics/character3D.modifier", "modules/vorn/assets/system/physics/character3D.modifier.wren", "Character3D"},
    {"vorn: system/physics/physics3D.modifier", "modules/vorn/assets/system/physics/physics3D.modifier.wren", "Physics3D"},
    {"vorn: system/physics/joint3D.modifier", "modules/vorn/assets/system/physics/joint3D.modifier.wren", "Joint3D"},
    {"vorn: system/physics/vehicle3D.modifier", "modules/vorn/assets/system/physics/vehicle3D.modifier.wren", "Vehicle3D"},
    {"vorn: system/physics/wheel3D.modifier", "modules/vorn/assets/system/physics/wheel3D.modifier.wren", "Wheel3D"},
};

std::string import_lines() {
  std::string out;
  for (const ModuleFile& m : kModules) out += std::string("import \"") + m.name + "\" for " + m.class_name + "\n";
  return out;
}

// The signatures of the foreign methods a module's source declares.
std::set<std::string> declared_signatures(const std::string& source) {
  std::set<std::string> out;
  const std::regex method(R"(foreign\s+static\s+(\w+)\(([^)]*)\))");
  for (auto it = std::sregex_iterator(source.begin(), source.end(), method); it != std::sregex_iterator(); ++it) {
    const std::string params = (*it)[2];
    std::string sig = (*it)[1].str() + "(";
    const i32 arity = params.find_first_not_of(" ") == std::string::npos ? 0 : 1 + (i32)std::count(params.begin(), params.end(), ',');
    for (i32 i = 0; i < arity; ++i) sig += i ? ",_" : "_";
    out.insert(sig + ")");
  }
  return out;
}

// A universe with a world whose slot 0 meets itself, and a VM with the six modules declared.
struct PhysicsVM {
  ScopedUniverse scope;
  World w = make_world("p3d.bind");
  test_support::BindingVM script{"physics3D_bind_case_", import_lines()};
  bool declared = true;
  PhysicsVM() {
    for (const ModuleFile& m : kModules) {
      const std::string source = test::blocks_fixture::read_source(m.file);
      declared = declared && !source.empty() && script.declare(m.name, source.c_str());
    }
  }
  ~PhysicsVM() {
    script.close();
    destroy(w);
    process_pending_destroys();
  }
  std::string run(const std::string& body) { return script.run(body); }
  // The block handle a script answered; 0 for anything else.
  blocks::BlockStruct block(const std::string& body) {
    const std::string got = run(body);
    return got.empty() || got[0] == '!' || got[0] == '<' ? blocks::BlockStruct(0) : blocks::BlockStruct((u32)std::stoul(got));
  }
};

struct Case {
  std::string body, expect;
};
void run_cases(PhysicsVM& t, const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    const std::string got = t.run(c.body);
    EXPECT(c.body + " -> " + c.expect + " (got " + got + ")", got == c.expect);
  }
}

std::string S(Entity e) { return test_support::script_entity(e); }
// The call with its first argument, a one-letter stand-in ("W" or "B"), replaced by the handle.
std::string with_handle(const char* call, const std::string& handle) {
  std::string out = call;
  const size_t at = out.find('(') + 1;
  return out.replace(at, 1, handle);
}
std::string list(glm::vec3 v) { return "[" + std::to_string(v.x) + ", " + std::to_string(v.y) + ", " + std::to_string(v.z) + "]"; }

Entity box(World w, glm::vec3 at, glm::vec3 size, const std::string& body_fields = "") {
  Entity e = body_at(w, at, body_fields);
  rows::add(w, collider(Collider3DKind::box), e, "size = [" + std::to_string(size.x) + " " + std::to_string(size.y) + " " + std::to_string(size.z) + "]", e);
  physics3D_resolve(w);
  return e;
}

f64 number(blocks::BlockStruct b, i32 row, const char* name) {
  f64 v = 0.0;
  blocks::scalar_number(blocks::field_value(b, blocks::get_instance_at(b, row), blocks::get_field_index(b, id(name))), &v);
  return v;
}
glm::vec3 vec3(blocks::BlockStruct b, i32 row, const char* name) {
  return rows::FieldRead{b, blocks::get_instance_at(b, row)}.vec3(name);
}
i32 rows_of(blocks::BlockStruct b) { return b ? blocks::instance_count(b) : -1; }

// --- modules -----------------------------------------------------------------------------------

i32 g_quits = 0;
void count_quit(int) { g_quits += 1; }

void modules() {
  test::LogCapture log;
  PhysicsVM t;
  EXPECT("the six engine modules declare with every foreign method bound", t.declared);
  for (const ModuleFile& m : kModules) {
    const std::string source = test::blocks_fixture::read_source(m.file);
    const std::vector<std::string> rows = bind::bound_signatures(m.name, m.class_name);
    const std::set<std::string> bound(rows.begin(), rows.end());
    EXPECT(std::string(m.class_name) + ": every row has its declaration and every declaration its row",
           !bound.empty() && bound == declared_signatures(source));
  }
  // The check fails a module with a method no row binds.
  std::string source = test::blocks_fixture::read_source(kModules[0].file);
  source.insert(source.rfind('}'), "  foreign static not_bound(entity)\n");
  // The failed class load is a runtime error: counted here, not a quit of the test run.
  g_quits = 0;
  script::set_quit_fn(count_quit);
  {
    test_support::BindingVM other{"physics3D_unbound_", ""};
    EXPECT("a declared method without a row fails the module", !other.declare(kModules[0].name, source.c_str()) && g_quits == 1);
  }
  script::set_quit_fn(nullptr);
}

// --- Body3D ------------------------------------------------------------------------------------

void body3D() {
  PhysicsVM t;
  World w = t.w;
  Entity b = box(w, {0, 5, 0}, {1, 1, 1}, "gravity_factor = 0");
  Entity plain = entity::create_named(w, id("plain"));
  Entity gone = entity::create(w);
  entity::destroy(gone);
  process_pending_destroys();
  physics::CollisionConfig& c = physics::config();
  physics::register_channel(c, id("p3d/bind.channel"), true, physics::CollisionResponse::block);
  const std::string B = S(b), P = S(plain), W = test_support::script_world(w);
  run_cases(t, {
      {"return Body3D.get_aabb(" + P + ")", "[0, 0, 0, 0, 0, 0]"},
      {"return Body3D.get_aabb(" + B + ").map {|v| (v * 10).round / 10 }.toList", "[-0.5, 4.5, -0.5, 0.5, 5.5, 0.5]"},
      {"Body3D.set_linear_velocity(" + B + ", [1, 2])\nreturn Body3D.get_linear_velocity(" + B + ")", "[1, 2, 0]"},
      {"Body3D.set_angular_velocity(" + B + ", [0, 3, 0])\nreturn Body3D.get_angular_velocity(" + B + ")", "[0, 3, 0]"},
      {"return Body3D.stop(" + B + ")", "Body3D"},
      {"return Body3D.get_linear_velocity(" + B + ") + Body3D.get_angular_velocity(" + B + ")", "[0, 0, 0, 0, 0, 0]"},
      {"return Body3D.get_linear_velocity(" + P + ")", "[0, 0, 0]"},
      {"Body3D.add_impulse(" + P + ", [1, 0, 0])\nreturn Body3D.get_linear_velocity(" + P + ")", "[0, 0, 0]"},
      {"Body3D.set_collision_response(" + B + ", \"p3d/bind.channel\", \"ignore\")\nreturn Body3D.get_collision_response(" + B +
           ", \"p3d/bind.channel\")",
       "ignore"},
      {"Body3D.set_collision_response(" + B + ", \"p3d/bind.channel\", \"Block\")\nreturn Body3D.get_collision_response(" + B +
           ", \"p3d/bind.channel\")",
       "block"},
      {"Body3D.set_collision_response(" + B + ", \"p3d/bind.channel\", \"overlap\")\nreturn Body3D.get_collision_response(" + B +
           ", \"p3d/bind.channel\")",
       "overlap"},
      {"return Body3D.get_collision_response(" + B + ", \"p3d/bind/none.channel\")", "ignore"},
      {"return Body3D.get_collision_response(" + P + ", \"p3d/bind.channel\")", "ignore"},
      {"return Body3D.get_aabb(" + W + ")", "!invalid entity"},
      {"return Body3D.get_aabb(" + S(gone) + ")", "!invalid or destroyed entity `" + std::to_string(gone) + "` for arg `entity`!"},
      {"return Body3D.add_force(" + B + ", 3)", "!float3 expected a list as input"},
      {"return Body3D.add_force(" + B + ", [1])", "!float3 arguments require at least 2 elements (x,y,?z)"},
      {"return Body3D.add_force(" + B + ", [1, 0], [1, \"a\"])", "!vector elements must be numbers."},
      {"return Body3D.set_collision_channel(" + B + ", 5)", "!channel must be a string."},
      {"return Body3D.set_collision_response(" + B + ", \"p3d/bind.channel\", 2)", "!response must be a string."},
  });
  EXPECT("set_collision_channel moves the body to the channel's slot",
         t.run("return Body3D.set_collision_channel(" + B + ", \"p3d/bind.channel\")") == "Body3D" &&
             body(w, b)->channel_slot == physics::find_channel_slot(c, id("p3d/bind.channel")));
  // A channel that is not a string is the script error alone: the physics is not called.
  t.run("Body3D.set_collision_response(" + B + ", \"p3d/bind.channel\", \"overlap\")");
  std::string refused_channel, refused_response;
  const i32 quiet = test::count_problem_lines("unknown channel", [&] {
    refused_channel = t.run("return Body3D.set_collision_channel(" + B + ", 5)");
    refused_response = t.run("return Body3D.set_collision_response(" + B + ", 7, \"ignore\")");
  });
  EXPECT("a refused channel argument leaves the body's slot and responses and reaches no physics line",
         refused_channel == "!channel must be a string." && refused_response == "!channel must be a string." && quiet == 0 &&
             body(w, b)->channel_slot == physics::find_channel_slot(c, id("p3d/bind.channel")) &&
             t.run("return Body3D.get_collision_response(" + B + ", \"p3d/bind.channel\")") == "overlap");
  EXPECT("an unknown channel is the physics' warn line, not an error",
         test::count_problem_lines("unknown channel", [&] { t.run("Body3D.set_collision_channel(" + B + ", \"p3d/bind/none.channel\")"); }) == 1);

  // Forces, torques and impulses reach the body: what moved after one step.
  struct Push {
    const char* call;
    bool linear, angular;
  };
  const Push pushes[] = {
      {"Body3D.add_force(B, [0, 0, 600])", true, false},
      {"Body3D.add_force(B, [0, 0, 600], [0, 5.5, 0])", true, true},
      {"Body3D.add_torque(B, [0, 60, 0])", false, true},
      {"Body3D.add_force_and_torque(B, [600, 0, 0], [0, 60, 0])", true, true},
      {"Body3D.add_impulse(B, [0, 0, 10])", true, false},
      {"Body3D.add_impulse(B, [0, 0, 10], [0, 5.5, 0])", true, true},
      {"Body3D.add_angular_impulse(B, [0, 1, 0])", false, true},
  };
  for (const Push& p : pushes) {
    t.run("Body3D.stop(" + B + ")");
    const std::string call = with_handle(p.call, B);
    const std::string got = t.run("return " + call);
    tick(w, 1.0 / 60.0);
    const bool linear = glm::length(body3D_get_linear_velocity(b)) > 1e-3f, angular = glm::length(body3D_get_angular_velocity(b)) > 1e-3f;
    EXPECT(std::string(p.call) + " moves the body as it should (" + got + " " + list(body3D_get_linear_velocity(b)) + " " + list(body3D_get_angular_velocity(b)) + ")", got == "Body3D" && linear == p.linear && angular == p.angular);
  }
  t.run("Body3D.stop(" + B + ")");
  std::string answer;
  const i32 refused = test::count_problem_lines("not finite", [&] { answer = t.run("return Body3D.add_force(" + B + ", [0/0, 0, 0])"); });
  tick(w, 1.0 / 60.0);
  EXPECT("a force that is not finite reaches the physics and is refused there with one line",
         answer == "Body3D" && refused == 1 && glm::length(body3D_get_linear_velocity(b)) == 0.0f);
}

// --- Character3D -------------------------------------------------------------------------------

Entity character_at(World w, glm::vec3 p) {
  Entity e = entity::create(w);
  transform::make_with(e, p, glm::quat(1, 0, 0, 0), glm::vec3(1.0f));
  rows::add(w, kCharacter3DModifier, e, "height = 2 width = 1 manual_tick = true");
  return e;
}
r3::Character& jc(World w, Entity e) { return *character3D_record(data(w), e)->character; }

// A settings block of its own type: one row of the given fields.
blocks::BlockStruct settings_block(const char* type, const char* fields_def, const std::string& values) {
  const std::string def = std::string("block = { fields = [ ") + fields_def + " ] }";
  blocks::define(id(type), def.c_str(), def.size());
  blocks::BlockStruct b = blocks::create(id(type));
  rows::write(b, blocks::add(b), values);
  return b;
}

void character3D() {
  PhysicsVM t;
  World w = t.w;
  Entity floor = box(w, {0, -0.5f, 0}, {40, 1, 40}, "motion_type = \"is_static\"");
  Entity ch = character_at(w, {0, 10, 0});
  Entity plain = entity::create(w);
  tick(w, 0.02);  // characters meet the bodies once the world has stepped
  const std::string C = S(ch), P = S(plain);
  run_cases(t, {
      {"return Character3D.is_supported(" + P + ")", "false"},
      {"return Character3D.is_slope_too_steep(" + P + ", [0, 1, 0])", "false"},
      {"return Character3D.cancel_velocity_towards_steep_slopes(" + P + ", [1, 2, 3])", "[1, 2, 3]"},
      {"return Character3D.can_walk_stairs(" + P + ", [1, 0, 0])", "false"},
      {"return Character3D.walk_stairs(" + P + ", 0.02, [0, 0.4, 0], [0.1, 0, 0], [0.15, 0, 0], [0, 0, 0])", "false"},
      {"return Character3D.stick_to_floor(" + P + ", [0, -0.5, 0])", "false"},
      {"return Character3D.set_shape(" + P + ", " + C + ", 0.1)", "false"},
      {"return Character3D.check_collision(" + P + ", [0, 0, 0], [0, 0, 0, 1], 0, 0)", "0"},
      {"return Character3D.refresh_contacts(" + C + ")", "Character3D"},
      {"return Character3D.check_collision(" + C + ", [0, 30, 0], 5, 0, 0)", "!rotation expected a list as input"},
      {"return Character3D.check_collision(" + C + ", [0, 30, 0], [0, 0, 0, \"w\"], 0, 0)", "!vector elements must be numbers."},
      {"return Character3D.update(" + C + ", \"dt\", [0, -9.81, 0])", "!delta_time must be a number."},
      {"return Character3D.check_collision(" + C + ", [0, 30, 0], [0, 0, 0, 1], 0, \"far\")", "!max_separation_distance must be a number."},
      {"return Character3D.check_collision(" + C + ", [0, 30, 0], [0, 0, 0, 1], " + test_support::script_world(w) + ", 0)", "!invalid entity"},
      {"return Character3D.walk_stairs(" + C + ", 0.02, [0, 0.4, 0], [0.1, 0, 0], 1, [0, 0, 0])", "!float3 expected a list as input"},
      {"return Character3D.walk_stairs(" + C + ", 0.02, [0, 0.4, 0], [0.1, 0, 0], [0.15, 0, 0], 1)", "!float3 expected a list as input"},
      {"return Character3D.extended_update(" + C + ", 0.02, [0, -9.81, 0], null)", "!settings must be a number."},
      {"return Character3D.extended_update(" + C + ", 0.02, [0, -9.81, 0], 987654)", "Character3D"},
      {"return Character3D.set_shape(" + C + ", " + test_support::script_world(w) + ", 0.1)", "!invalid entity"},
      {"return Character3D.check_collision(" + C + ", [0, 30, 0], [\"x\", 0, 0, 1], 0, 0)", "!vector elements must be numbers."},
      {"return Character3D.is_slope_too_steep(" + C + ", 5)", "!float3 expected a list as input"},
      {"return Character3D.can_walk_stairs(" + C + ", 5)", "!float3 expected a list as input"},
      {"return Character3D.stick_to_floor(" + C + ", 5)", "!float3 expected a list as input"},
      {"return Character3D.is_slope_too_steep(" + C + ", [0, 1, 0])", "false"},
      {"return Character3D.is_slope_too_steep(" + C + ", [1, 0.1, 0])", "true"},
  });
  // The collision check: one row in the frame's contact block.
  for (const char* rotation : {"[0, 0, 0, 1]", "[0, 0, 0]", "[]"}) {
    const blocks::BlockStruct open = t.block("return Character3D.check_collision(" + C + ", [0, 30, 0], " + rotation + ", 0, 0)");
    EXPECT(std::string("check_collision in open space, rotation ") + rotation + ": one row, normal (0, 1, 0), no contacts",
           rows_of(open) == 1 && vec3(open, 0, "normal") == glm::vec3(0, 1, 0) && number(open, 0, "overlap") == 0.0 &&
               number(open, 0, "body") == physics_tagged(ch) && number(open, 0, "other_body") == 0.0 &&
               blocks::field_array_count(open, blocks::get_instance_at(open, 0), blocks::get_field_index(open, id("contacts"))) == 0);
  }
  const blocks::BlockStruct a = t.block("return Character3D.check_collision(" + C + ", [0, -0.1, 0], [0, 0, 0, 1], 0, 0.05)");
  const blocks::BlockStruct again = t.block("return Character3D.check_collision(" + C + ", [0, -0.1, 0], [0, 0, 0, 1], 0, 0.05)");
  EXPECT("check_collision into the floor names it, with contact points; two checks give two blocks",
         rows_of(a) == 1 && number(a, 0, "other_body") == physics_tagged(floor) && number(a, 0, "overlap") > 0.0 &&
             blocks::field_array_count(a, blocks::get_instance_at(a, 0), blocks::get_field_index(a, id("contacts"))) > 0 &&
             rows_of(again) == 1 && a != again);
  // The rotation is x, y, z, w: the capsule laid along x by a quarter turn about z meets a wall
  // beside it; upright, or laid along z by the same turn about x, it does not.
  const Entity wall = box(w, {1.4f, 30, 15}, {0.2f, 6, 6}, "motion_type = \"is_static\"");
  struct Turn {
    const char* rotation;
    bool meets;
  };
  for (const Turn& turn : {Turn{"[0, 0, 0, 1]", false}, Turn{"[0, 0, -0.7071068, 0.7071068]", true}, Turn{"[0.7071068, 0, 0, 0.7071068]", false}}) {
    const blocks::BlockStruct b = t.block("return Character3D.check_collision(" + C + ", [0, 30, 15], " + turn.rotation + ", 0, 0)");
    EXPECT(std::string("check_collision turned by ") + turn.rotation + (turn.meets ? " meets the wall" : " misses the wall"),
           rows_of(b) == 1 && number(b, 0, "other_body") == (turn.meets ? physics_tagged(wall) : 0.0));
  }
  std::string taken;
  const i32 lines = test::count_problem_lines("no shape registered for entity",
                                              [&] { taken = t.run("return Character3D.set_shape(" + C + ", " + P + ", 0.1)"); });
  EXPECT("set_shape with an entity that registered no shape: the warn line and false", lines == 1 && taken == "false");
  Entity ball = entity::create(w);
  transform::make_with(ball, {0, 0, 0}, glm::quat(1, 0, 0, 0), glm::vec3(1.0f));
  rows::add(w, collider(Collider3DKind::sphere), ball, "radius = 0.4 shape_only = true");
  physics3D_resolve(w);
  EXPECT("set_shape with a shape-only sphere gives the character that sphere",
         t.run("return Character3D.set_shape(" + C + ", " + S(ball) + ", 0.1)") == "true" &&
             r3::shape_kind(r3::character_shape(jc(w, ch))) == r3::ShapeKind::sphere);
  // max_penetration_depth reaches the shape change: a sphere of radius 1 sunk 0.2 into the floor
  // is refused at 0.1 and taken at 0.3.
  Entity low = character_at(w, {0, -0.2f, -15});  // the shape sits 1 above the feet
  Entity big = entity::create(w);
  transform::make_with(big, {0, 0, 0}, glm::quat(1, 0, 0, 0), glm::vec3(1.0f));
  rows::add(w, collider(Collider3DKind::sphere), big, "radius = 1 shape_only = true");
  physics3D_resolve(w);
  tick(w, 0.02);
  const std::string L = S(low), G = S(big);
  const std::string shallow = t.run("return Character3D.set_shape(" + L + ", " + G + ", 0.1)");
  const bool kept_capsule = r3::shape_kind(r3::character_shape(jc(w, low))) == r3::ShapeKind::capsule;
  const std::string deep = t.run("return Character3D.set_shape(" + L + ", " + G + ", 0.3)");
  EXPECT("set_shape refuses a shape sunk deeper than max_penetration_depth and takes it within (" + shallow + " " + deep + ")",
         shallow == "false" && kept_capsule && deep == "true" && r3::shape_kind(r3::character_shape(jc(w, low))) == r3::ShapeKind::sphere);
  std::string no_shape;
  const i32 stray = test::count_problem_lines("no shape registered", [&] { no_shape = t.run("return Character3D.set_shape(" + L + ", 5, 0.1)"); });
  EXPECT("a shape argument that is not an entity is the script error alone", no_shape == "!invalid entity" && stray == 0);
  Entity inner = entity::create(w);
  transform::make_with(inner, {20, 5, 0}, glm::quat(1, 0, 0, 0), glm::vec3(1.0f));
  rows::add(w, kCharacter3DModifier, inner, "height = 2 width = 1 manual_tick = true use_inner_body = true");
  const r3::BodyId inner_body = r3::character_inner_body(jc(w, inner));
  const bool capsule = inner_body.valid() && r3::shape_kind(r3::body_shape(phys(w).system, inner_body)) == r3::ShapeKind::capsule;
  EXPECT("set_inner_body_shape gives the inner body the shape entity's sphere",
         capsule && t.run("return Character3D.set_inner_body_shape(" + S(inner) + ", " + S(ball) + ")") == "Character3D" &&
             r3::shape_kind(r3::body_shape(phys(w).system, inner_body)) == r3::ShapeKind::sphere);
  t.run("Character3D.set_material(" + C + ", \"p3d/bind.material\")");
  EXPECT("set_material names the material of the character's convex shape",
         r3::shape_material(r3::character_shape(jc(w, ch))) == id("p3d/bind.material"));
  // update moves a character in open space by its velocity over the step it is given.
  Entity flier = character_at(w, {-20, 20, 0});
  tick(w, 0.02);
  r3::character_set_linear_velocity(jc(w, flier), {2, 0, 1});
  const glm::dvec3 start = r3::character_position(jc(w, flier));
  const std::string updated = t.run("return Character3D.update(" + S(flier) + ", 0.25, [0, -9.81, 0])");
  const glm::dvec3 moved = r3::character_position(jc(w, flier)) - start;
  EXPECT("update moves the character by its velocity times the step (moved " + list(glm::vec3(moved)) + ")",
         updated == "Character3D" && near(moved.x, 0.5, 1e-4) && near(moved.y, 0.0, 1e-4) && near(moved.z, 0.25, 1e-4));

}

// extended_update's settings: 0 and a block holding the six defaults step alike (up a 0.3 m
// step), a block without walk_stairs_step_up's default does not climb, and each other setting
// alone moves the character otherwise than the defaults do.
void extended_update() {
  PhysicsVM t;
  World w = t.w;
  box(w, {0, -0.5f, 0}, {40, 1, 40}, "motion_type = \"is_static\"");
  box(w, {3.5f, 0.15f, 0}, {3, 0.3f, 40}, "motion_type = \"is_static\"");
  const blocks::BlockStruct defaults = settings_block(
      "p3d_bind/defaults.block",
      "{ name = \"stick_to_floor_step_down\" type = \"float3\" } { name = \"walk_stairs_step_up\" type = \"float3\" } "
      "{ name = \"walk_stairs_min_step_forward\" type = \"number\" } { name = \"walk_stairs_step_forward_test\" type = \"number\" } "
      "{ name = \"walk_stairs_cos_angle_forward_contact\" type = \"number\" } { name = \"walk_stairs_step_down_extra\" type = \"float3\" }",
      "stick_to_floor_step_down = [0 -0.5 0] walk_stairs_step_up = [0 0.4 0] walk_stairs_min_step_forward = 0.02 "
      "walk_stairs_step_forward_test = 0.15 walk_stairs_cos_angle_forward_contact = 0.258819 walk_stairs_step_down_extra = [0 0 0]");
  const blocks::BlockStruct flat =
      settings_block("p3d_bind/no_stairs.block", "{ name = \"walk_stairs_step_up\" type = \"float3\" }", "walk_stairs_step_up = [0 0 0]");
  struct Walker {
    u32 settings;
    Entity e;
  };
  Walker walkers[] = {{0, character_at(w, {0, 0.01f, 0})}, {defaults, character_at(w, {0, 0.01f, 10})}, {flat, character_at(w, {0, 0.01f, -10})}};
  tick(w, 0.02);  // characters meet the bodies once the world has stepped
  bool ran = true;
  for (i32 i = 0; i < 100; ++i)
    for (Walker& k : walkers) {
      r3::character_set_linear_velocity(jc(w, k.e), {2, -0.2f, 0});
      ran = ran && t.run("return Character3D.extended_update(" + S(k.e) + ", 0.02, [0, -9.81, 0], " + std::to_string(k.settings) + ")") ==
                       "Character3D";
    }
  const glm::dvec3 zero = r3::character_position(jc(w, walkers[0].e)), full = r3::character_position(jc(w, walkers[1].e)),
                   none = r3::character_position(jc(w, walkers[2].e));
  EXPECT("settings 0 take the defaults: it climbs the step", ran && zero.x > 2.5 && zero.y > 0.25);
  EXPECT("and steps exactly as the six defaults written out", near(zero.x, full.x, 1e-4) && near(zero.y, full.y, 1e-4));
  EXPECT("a block whose step up is zero keeps the other defaults and stays below the step", none.x < 1.6 && none.y < 0.1);
  EXPECT("the character stands on the step", t.run("return Character3D.is_supported(" + S(walkers[0].e) + ")") == "true");

  // Each other setting alone in a block of its own, beside a walker on the defaults from the
  // same start in a lane of its own, the two read after the same steps.
  struct Alone {
    const char* what;
    const char* field;
    const char* type;
    const char* value;
    glm::vec3 start;  // x and y; z is the row's lane
    i32 steps;
    bool (*ok)(const glm::dvec3& got, const glm::dvec3& defaults);
  };
  const Alone alone[] = {
      {"stick_to_floor_step_down [0 0 0] alone: off the step's far edge it does not snap down to the floor", "stick_to_floor_step_down",
       "float3", "[0 0 0]", {4, 0.32f, 0}, 40, [](const glm::dvec3& got, const glm::dvec3& d) { return got.y > 0.2 && d.y < 0.1; }},
      {"walk_stairs_min_step_forward 1 alone: it steps further onto the step", "walk_stairs_min_step_forward", "number", "1",
       {0, 0.01f, 0}, 40, [](const glm::dvec3& got, const glm::dvec3& d) { return got.x > d.x + 0.5 && got.y > 0.3; }},
      {"walk_stairs_step_forward_test 2 alone: its test ahead carries it further onto the step", "walk_stairs_step_forward_test", "number",
       "2", {0, 0.01f, 0}, 40, [](const glm::dvec3& got, const glm::dvec3& d) { return got.x > d.x + 1.0 && got.y > 0.3; }},
      {"walk_stairs_step_down_extra [0 0.5 0] alone: it does not climb the step", "walk_stairs_step_down_extra", "float3", "[0 0.5 0]",
       {0, 0.01f, 0}, 100, [](const glm::dvec3& got, const glm::dvec3& d) { return got.y < 0.1 && d.y > 0.25; }},
  };
  // Lanes apart from one another and from the walkers above (z 0 and 10 each side).
  const f32 lanes[] = {3, 6, 14, 17};
  for (size_t row = 0; row < std::size(alone); ++row) {
    const Alone& a = alone[row];
    const f32 lane = lanes[row];
    const std::string type = std::string("p3d_bind/alone_") + a.field + ".block";
    const blocks::BlockStruct own = settings_block(
        type.c_str(), (std::string("{ name = \"") + a.field + "\" type = \"" + a.type + "\" }").c_str(), std::string(a.field) + " = " + a.value);
    Walker pair[] = {{own, character_at(w, {a.start.x, a.start.y, lane})}, {0, character_at(w, {a.start.x, a.start.y, -lane})}};
    tick(w, 0.02);
    for (i32 i = 0; i < a.steps; ++i)
      for (Walker& k : pair) {
        r3::character_set_linear_velocity(jc(w, k.e), {2, -0.2f, 0});
        t.run("return Character3D.extended_update(" + S(k.e) + ", 0.02, [0, -9.81, 0], " + std::to_string(k.settings) + ")");
      }
    const glm::dvec3 got = r3::character_position(jc(w, pair[0].e)), defaults = r3::character_position(jc(w, pair[1].e));
    EXPECT(std::string(a.what) + " (at " + list(glm::vec3(got)) + ", the defaults at " + list(glm::vec3(defaults)) + ")", a.ok(got, defaults));
  }

  // walk_stairs on its own, up 0.4, forward 1.0 and a test ahead of 0.05, each vector its own:
  // from against the step's face it lands on top of the step 1.0 further on.
  const Entity climber = character_at(w, {1.3f, 0.01f, 8});
  tick(w, 0.02);
  const std::string walked =
      t.run("return Character3D.walk_stairs(" + S(climber) + ", 0.02, [0, 0.4, 0], [1, 0, 0], [0.05, 0, 0], [0, 0, 0])");
  const glm::dvec3 top = r3::character_position(jc(w, climber));
  EXPECT("walk_stairs up 0.4 and forward 1.0 lands on the step 1.0 on (" + walked + " at " + list(glm::vec3(top)) + ")",
         walked == "true" && near(top.x, 2.3, 0.02) && top.y > 0.25 && top.y < 0.4 && near(top.z, 8.0, 1e-3));
}

// --- Physics3D ---------------------------------------------------------------------------------

void physics3D() {
  PhysicsVM t;
  World w = t.w;
  const Entity lower = box(w, {0, 1, 0}, {1, 1, 1}, "motion_type = \"is_static\"");
  const Entity upper = box(w, {0, 3, 0}, {1, 1, 1}, "motion_type = \"is_static\"");
  const std::string W = test_support::script_world(w);
  const blocks::BlockStruct all = t.block("return Physics3D.cast_ray_(" + W + ", [0, 10, 0], [0, -1, 0], 20)");
  EXPECT("cast_ray_ lists the nearer body first", rows_of(all) == 2 && number(all, 0, "body_entity") == physics_tagged(upper) &&
                                                     number(all, 1, "body_entity") == physics_tagged(lower) &&
                                                     near(number(all, 0, "distance"), 6.5) && near(number(all, 1, "distance"), 8.5));
  const blocks::BlockStruct twice = t.block("return Physics3D.cast_ray_(" + W + ", [0, 10, 0], [0, -2, 0], 10)");
  EXPECT("a direction of length 2 halves distance; pos stays the hit point",
         rows_of(twice) == 2 && near(number(twice, 0, "distance"), 3.25) &&
             near(blocks::field_get<glm::dvec3>(twice, blocks::get_instance_at(twice, 0), blocks::get_field_index(twice, id("pos"))).y, 3.5) &&
             near(vec3(twice, 0, "normal").y, 1.0));
  const blocks::BlockStruct one = t.block("return Physics3D.cast_ray_closest_(" + W + ", [0, 10, 0], [0, -1, 0], 20)");
  EXPECT("cast_ray_closest_ gives the nearer body only", rows_of(one) == 1 && number(one, 0, "body_entity") == physics_tagged(upper));
  const blocks::BlockStruct fine = t.block("return Physics3D.cast_ray_closest_(" + W + ", [0.30000000001, 10, 0], [0, -1, 0], 20)");
  EXPECT("the origin is read in double precision: the hit point keeps it",
         rows_of(fine) == 1 &&
             std::fabs(blocks::field_get<glm::dvec3>(fine, blocks::get_instance_at(fine, 0), blocks::get_field_index(fine, id("pos"))).x -
                       0.30000000001) < 1e-12);
  const blocks::BlockStruct box_rows = t.block("return Physics3D.query_box_(" + W + ", [0, 2.5, 0], [2, 3, 2])");
  const blocks::BlockStruct sphere_rows = t.block("return Physics3D.query_sphere_(" + W + ", [0, 3, 0], 0.6)");
  EXPECT("query_box_ finds both boxes, query_sphere_ the one it touches",
         rows_of(box_rows) == 2 && rows_of(sphere_rows) == 1 && number(sphere_rows, 0, "body_entity") == physics_tagged(upper));
  run_cases(t, {
      {"return Physics3D.cast_ray_(" + W + ", [5, 10, 0], [0, -1, 0], 20)", "0"},
      {"return Physics3D.cast_ray_closest_(" + W + ", [5, 10, 0], [0, -1, 0], 20)", "0"},
      {"return Physics3D.cast_ray_(0, [0, 10, 0], [0, -1, 0], 20)", "!world `0` is an invalid world?!"},
      {"return Physics3D.query_box_(" + S(upper) + ", [0, 0, 0], [1, 1, 1])", "!invalid world"},
      {"return Physics3D.cast_ray_(" + W + ", 3, [0, -1, 0], 20)", "!float3 expected a list as input"},
      {"return Physics3D.cast_ray_(" + W + ", [0], [0, -1, 0], 20)", "!float3 arguments require at least 2 elements (x,y,?z)"},
      {"return Physics3D.cast_ray_(" + W + ", [0, 10, 0], [0, -1, 0], \"far\")", "!max_distance must be a number."},
      {"return Physics3D.cast_ray_(" + W + ", [0, 10, 0], [0, -1, 0], 20, 7)", "!channel must be a string."},
      {"return Physics3D.query_sphere_(" + W + ", [0, 10, 0], null)", "!radius must be a number."},
      {"return Physics3D.query_sphere_(" + W + ", [0, 10, 0], 1, 7)", "!channel must be a string."},
      {"return Physics3D.query_box_(" + W + ", [0, 10, 0], 1)", "!float3 expected a list as input"},
      {"return Physics3D.query_box_(" + W + ", [0, 10, 0], [1, 1, 1], 7)", "!channel must be a string."},
      {"return Physics3D.cast_ray_closest_(" + W + ", [0, 10, 0], 2, 20)", "!float3 expected a list as input"},
      {"return Physics3D.set_debug_draw(" + W + ", 1)", "!on must be a bool."},
  });
  EXPECT("set_debug_draw switches the world's physics debug view",
         t.run("return Physics3D.set_debug_draw(" + W + ", true)") == "Physics3D" && phys(w).debug_draw == 1 &&
             (t.run("Physics3D.set_debug_draw(" + W + ", false)"), phys(w).debug_draw == 0));

  // Empty space: a block with no rows (a sphere of radius 0 too, with the physics' line).
  for (const char* query : {"query_box_(W, [50, 50, 50], [1, 1, 1])", "query_sphere_(W, [50, 50, 50], 1)",
                            "query_box_(W, [50, 50, 50], [1, 1, 1], \"p3d/bind/none.channel\")", "query_sphere_(W, [0, 3, 0], 0)"}) {
    const std::string call = with_handle(query, W);
    const blocks::BlockStruct b = t.block("return Physics3D." + call);
    EXPECT(std::string(query) + " answers an empty block", b && blocks::valid_block(b) && rows_of(b) == 0);
  }

  // No channel: nothing filtered and no channel line.
  for (const char* query : {"cast_ray_(W, [0, 10, 0], [0, -1, 0], 20)", "cast_ray_closest_(W, [0, 10, 0], [0, -1, 0], 20)",
                            "query_box_(W, [0, 2.5, 0], [2, 3, 2])", "query_sphere_(W, [0, 2, 0], 2)"}) {
    const std::string call = with_handle(query, W);
    blocks::BlockStruct b = 0;
    const i32 lines = test::count_problem_lines("channel", [&] { b = t.block("return Physics3D." + call); });
    EXPECT(std::string(query) + ": no channel line, unfiltered rows", lines == 0 && rows_of(b) == (strstr(query, "closest") ? 1 : 2));
  }

  // An unknown channel warns once per call and filters nothing.
  for (const char* query : {"cast_ray_(W, [0, 10, 0], [0, -1, 0], 20, \"p3d/bind/none1.channel\")",
                            "cast_ray_closest_(W, [0, 10, 0], [0, -1, 0], 20, \"p3d/bind/none2.channel\")",
                            "query_box_(W, [0, 2.5, 0], [2, 3, 2], \"p3d/bind/none3.channel\")",
                            "query_sphere_(W, [0, 2, 0], 2, \"p3d/bind/none4.channel\")"}) {
    const std::string call = with_handle(query, W);
    blocks::BlockStruct b = 0;
    const std::string name = std::string(strstr(query, "p3d/"), strstr(query, ".channel") + 8);
    const i32 lines = test::count_problem_lines(("unknown channel `" + name + "`").c_str(), [&] { b = t.block("return Physics3D." + call); });
    EXPECT(std::string(query) + ": one warn line naming the channel, unfiltered rows", lines == 1 && rows_of(b) == (strstr(query, "closest") ? 1 : 2));
  }
  physics::CollisionConfig& c = physics::config();
  const u8 trace = physics::register_channel(c, id("p3d/bind/trace.channel"), true, physics::CollisionResponse::block);
  const u8 other = physics::register_channel(c, id("p3d/bind/other.channel"), false, physics::CollisionResponse::block);
  c.pairs[trace][0] = c.pairs[0][trace] = 1;
  c.pairs[trace][other] = c.pairs[other][trace] = 0;
  body3D_set_collision_channel(upper, id("p3d/bind/other.channel"));
  const blocks::BlockStruct filtered = t.block("return Physics3D.cast_ray_(" + W + ", [0, 10, 0], [0, -1, 0], 20, \"p3d/bind/trace.channel\")");
  EXPECT("a known channel leaves out a body it does not pair with",
         rows_of(filtered) == 1 && number(filtered, 0, "body_entity") == physics_tagged(lower));

  // Refused rays: the neutral answer with the physics' own line, no script error.
  for (const char* ray : {"cast_ray_(W, [0/0, 10, 0], [0, -1, 0], 20)", "cast_ray_closest_(W, [0, 10, 0], [0, -1/0, 0], 20)",
                          "cast_ray_(W, [0, 10, 0], [0, -1, 0], 0/0)", "query_box_(W, [0, 0/0, 0], [1, 1, 1])",
                          "cast_ray_(W, [0, 10, 0], [0, -1, 0], 1/0)", "cast_ray_closest_(W, [0, 10, 0], [0, -1, 0], 1/0)",
                          "cast_ray_(W, [0, 10, 0], [0, -1e30, 0], 1e30)"}) {
    const std::string call = with_handle(ray, W);
    std::string got;
    const i32 lines = test::count_problem_lines("not finite", [&] { got = t.run("return Physics3D." + call); });
    const bool box_query = strstr(ray, "query_box_") != nullptr;
    const bool neutral = box_query ? (got != "0" && got[0] != '!' && rows_of(blocks::BlockStruct((u32)std::stoul(got))) == 0) : got == "0";
    EXPECT(std::string(ray) + ": the neutral answer and one line", neutral && lines == 1);
  }
}

// --- Joint3D, Vehicle3D, Wheel3D -----------------------------------------------------------------

void joints_vehicles_wheels() {
  PhysicsVM t;
  World w = t.w;
  box(w, {0, -0.5f, 0}, {600, 1, 600}, "motion_type = \"is_static\"");
  auto joint_between = [&](Entity a, Entity b) {
    Entity j = entity::create(w);
    modifier_create(kJoint3DModifier, j, [a, b](const ModifierInitInfo& info) {
      if (!info.valid) return;
      rows::write(info.data, info.instance, "kind = \"ball\"");
      rows::link_body(info.data, info.instance, a, "body_a");
      rows::link_body(info.data, info.instance, b, "body_b");
    });
    rows::settle(w);
    return j;
  };
  Entity a = box(w, {0, 10, 0}, {1, 1, 1}, "motion_type = \"is_static\"");
  Entity j = joint_between(a, box(w, {1.5f, 10, 0}, {1, 1, 1}));
  Entity kept = joint_between(box(w, {10, 10, 0}, {1, 1, 1}, "motion_type = \"is_static\""), box(w, {11.5f, 10, 0}, {1, 1, 1}));
  tick(w, 1.0 / 60.0);
  Joint3DRecord* r = joint3D_record(j);
  const blocks::BlockStruct& events = joints_data(data(w))->events3D.current;
  EXPECT("the joints are built", r && r->constraint.valid() && joint3D_record(kept)->constraint.valid());
  t.run("Joint3D.break_joint(" + S(j) + ")\nJoint3D.break_joint(" + S(j) + ")");
  EXPECT("break_joint twice breaks the joint once and records one row", r->broken && !r->constraint.valid() && rows_of(events) == 1);
  EXPECT("rebuild of an unbroken joint does nothing", t.run("return Joint3D.rebuild(" + S(kept) + ")") == "Joint3D" &&
                                                          !joint3D_record(kept)->pending && !joint3D_record(kept)->broken);
  t.run("Joint3D.rebuild(" + S(j) + ")");
  EXPECT("rebuild makes a broken joint pending", r->pending && !r->broken);
  tick(w, 1.0 / 60.0);
  EXPECT("and the next step builds it again", r->constraint.valid() && !r->pending);

  Entity car = box(w, {0, 1, 20}, {1.8f, 0.6f, 4}, "mass = 1200 allow_sleeping = false");
  Entity v = entity::create(w);
  rows::add(w, kVehicle3DModifier, v, "collision_tester = \"ray\"", car);
  std::vector<Entity> wheels;
  for (u32 i = 0; i < 4; ++i) {
    Entity e = entity::create(w);
    const glm::vec3 point((i & 1) ? -0.9f : 0.9f, 0.0f, 1.5f - 3.0f * (f32)(i / 2));
    transform::make_with(e, point, glm::quat(1, 0, 0, 0), glm::vec3(1.0f));
    modifier_create(kWheel3DModifier, e, [point, v](const ModifierInitInfo& info) {
      if (!info.valid) return;
      rows::write(info.data, info.instance, "suspension_point = " + list(point));
      rows::link_field(info.data, info.instance, "vehicle", v);
    });
    rows::settle(w);
    wheels.push_back(e);
  }
  tick(w, 1.0 / 60.0, 30);
  u32 index = 0;
  r3::Vehicle* built = wheel3D_find(wheels[1], &index);
  const std::string W1 = S(wheels[1]);
  t.run("Wheel3D.set_steer_angle(" + W1 + ", 0.25)\nWheel3D.set_angular_velocity(" + W1 + ", 4)\nWheel3D.set_rotation_angle(" + W1 + ", 2)");
  EXPECT("the wheel setters reach the built wheel", built && near(r3::vehicle_wheel(*built, index)->steer_angle, 0.25) &&
                                                        near(r3::vehicle_wheel(*built, index)->angular_velocity, 4.0) &&
                                                        near(r3::vehicle_wheel(*built, index)->rotation_angle, 2.0));
  EXPECT("a wheel setter takes a number", t.run("return Wheel3D.set_steer_angle(" + W1 + ", [1])") == "!radians must be a number.");
  rows::edit(kVehicle3DModifier, v, "forward = 1");
  tick(w, 1.0 / 60.0, 30);
  t.run("Vehicle3D.reset(" + S(v) + ")");
  EXPECT("reset clears the inputs and stops the body",
         physics::FieldRow::of(kVehicle3DModifier, v).number("forward", -1.0) == 0.0 && glm::length(body3D_get_linear_velocity(car)) < 1e-4f &&
             near(r3::vehicle_wheel(*built, index)->rotation_angle, 0.0));
  t.run("Vehicle3D.rebuild(" + S(v) + ")");
  EXPECT("rebuild marks the vehicle to be built again", vehicle3D_record(data(w), v)->pending);
  EXPECT("an entity without a joint, vehicle or wheel is left alone",
         t.run("Joint3D.break_joint(" + S(a) + ")\nVehicle3D.reset(" + S(a) + ")\nWheel3D.set_steer_angle(" + S(a) + ", 1)\nreturn 1") == "1");
}

void register_physics3D_bind_tests() {
  vorn::test::register_test("script.physics3D", "modules: every declared method bound", modules);
  vorn::test::register_test("script.physics3D", "Body3D: bounds, velocities, pushes, responses, errors", body3D);
  vorn::test::register_test("script.physics3D", "Character3D: operations without a character, shapes, collision checks", character3D);
  vorn::test::register_test("script.physics3D", "Character3D: extended_update settings", extended_update);
  vorn::test::register_test("script.physics3D", "Physics3D: rays, queries, channels, refusals", physics3D);
  vorn::test::register_test("script.physics3D", "Joint3D, Vehicle3D, Wheel3D", joints_vehicles_wheels);
}

VORN_TEST_REGISTRAR(register_physics3D_bind_tests);

}}  // namespace VORN_UNIT

}  // namespace vorn::world::physics3D_bind_test
