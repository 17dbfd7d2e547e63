// Cases "transform.script.*" of the "world" suite: the script class Transform driven through a
// VM of the case's own, with the engine's module file (argument checks, positions and scales,
// links, rotations, matrices, axes and conversions, listeners), and case
// "transform.skip_setting": the skip switch read from the configuration.

#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "core/runtime/script/vorn.script.h"
#include "core/runtime/blocks/vorn.blocks.tests.h"
#include "core/runtime/vorn.config.h"
#include "core/runtime/vorn.runtime.clock.h"
#include "core/runtime/test/vorn.test.h"
#include "core/runtime/test/vorn.test.support.h"
#include "core/runtime/world/vorn.world.bind.h"
#include "core/runtime/world/vorn.world.tests.h"
#include "core/runtime/world/vorn.world.transform.tests.h"
#include "core/runtime/world/vorn.world.transform.system.h"

namespace vorn::world::transform_script_test {
namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("world.transform.script");

namespace tf = transform;

// The engine's module file; declaring a method binds it, so a missing row fails the module.
const char kTransformModuleFile[] = "modules/vorn/assets/system/transform.modifier.wren";

i32 g_tfs_quits = 0;
void count_tfs_quit(int) { g_tfs_quits += 1; }

// A VM configured like the host's with the class Transform declared in full.
struct TransformVM : test_support::BindingVM {
  bool declared = false;
  TransformVM()
      : BindingVM("transform_script_case_",
                  "import \"vorn: system/transform.modifier\" for Transform\n"
                  "import \"transform_script_seen\" for Seen\n"
                  "import \"vorn: bytes\" for Floats, Bytes\n") {
    g_tfs_quits = 0;
    script::set_quit_fn(count_tfs_quit);
    std::string source = test::blocks_fixture::read_source(kTransformModuleFile);
    declared = !source.empty() && declare("vorn: system/transform.modifier", source.c_str());
    declare("transform_script_seen", "class Seen {\n  static list { __l }\n  static list=(v) { __l = v }\n}\nSeen.list = []\n");
  }
  ~TransformVM() {
    close();
    script::set_quit_fn(nullptr);
  }
};

// A number as the script prints it.
std::string num(double v) {
  char text[64];
  std::snprintf(text, sizeof(text), "%.16g", v);
  return text;
}
std::string list3(const glm::vec3& v) { return "[" + num(v.x) + ", " + num(v.y) + ", " + num(v.z) + "]"; }
std::string tagged(Entity e) { return num((double)core::tag(e, core::Tag::entity)); }

bool near3(const glm::vec3& a, const glm::vec3& b, f32 eps = 1e-5f) { return glm::length(a - b) <= eps; }
bool same_rotation(const glm::quat& a, const glm::quat& b, f32 eps = 1e-5f) { return std::fabs(std::fabs(glm::dot(a, b)) - 1.0f) <= eps; }

// One world with entities that carry records; E(i) is the entity as script text.
struct ScriptScene {
  test_support::ScopedUniverse scope;
  TransformVM s;
  World w = 0;
  std::vector<Entity> entities;

  ScriptScene() {
    transform_test_support::define_transform_block();
    tf::define_change_block();
    w = create(strings::add("transform.script.test"));
  }
  ~ScriptScene() {
    destroy(w);
    process_pending_destroys();
  }
  Entity add(const glm::vec3& pos = glm::vec3(0.0f)) {
    Entity e = entity::create(w);
    tf::make_with(e, pos, glm::quat(1, 0, 0, 0), glm::vec3(1.0f));
    entities.push_back(e);
    return e;
  }
  static std::string E(Entity e) { return test_support::script_entity(e); }
};

void run_checks() {
  ScriptScene sc;
  EXPECT("every signature of the class binds", sc.s.declared);
  Entity a = sc.add(), b = sc.add();
  Entity bare = entity::create(sc.w);
  Entity gone = entity::create(sc.w);
  entity::destroy(gone);
  process_pending_destroys();
  World other_world = create(strings::add("transform.script.other"));
  Entity elsewhere = entity::create(other_world);
  tf::make(elsewhere);
  const std::string A = ScriptScene::E(a), B = ScriptScene::E(b), BARE = ScriptScene::E(bare);

  struct Refusal {
    const char* what;
    std::string body;
    std::string error;
  };
  const Refusal refusals[] = {
      {"a destroyed entity", "return Transform.has(" + ScriptScene::E(gone) + ")",
       "!invalid or destroyed entity `" + std::to_string(gone) + "` for arg `entity`!"},
      {"an entity without a transform", "return Transform.get_pos(" + BARE + ")", "!this entity has no transform attached! " + std::to_string(bare)},
      {"destroy without a transform", "Transform.destroy(" + BARE + ")", "!this entity has no transform attached! " + std::to_string(bare)},
      {"a link to itself", "Transform.link(" + A + ", " + A + ", 1)", "!unable to link an entity to itself!"},
      {"a link to a parent without a transform", "Transform.link(" + A + ", " + BARE + ", 1)",
       "!this entity has no transform attached! " + std::to_string(bare)},
      {"an unlink of a root", "Transform.unlink(" + A + ", 1)", "!unlink expects an entity with a parent, the entity given has no parent"},
      {"a link action that is no number", "Transform.link(" + A + ", " + B + ", \"keep\")", "!action must be a number."},
      {"an unlink action that is no number, read before the entity", "Transform.unlink(" + A + ", \"keep\")", "!action must be a number."},
      // Both entities are checked before either transform.
      {"a link of an entity without a transform to a destroyed one", "Transform.link(" + BARE + ", " + ScriptScene::E(gone) + ", 1)",
       "!invalid or destroyed entity `" + std::to_string(gone) + "` for arg `entity`!"},
      {"a one-element list", "Transform.set_pos(" + A + ", [1])", "!float3 arguments require at least 2 elements (x,y,?z)"},
      {"a number for a list", "Transform.set_scale(" + A + ", 3)", "!float3 expected a list as input"},
      {"world 0", "return Transform.listen_all(0, Fn.new {|b| })", "!world `0` is an invalid world?!"},
      {"a world that is gone", "return Transform.unlisten_all(" + test_support::script_world(987654) + ", 1)", "!world `987654` is an invalid world?!"},
      {"an untagged world", "return Transform.unlisten_all(987654, 1)", "!invalid world"},
      {"a world where an entity belongs", "return Transform.has(" + test_support::script_world(sc.w) + ")", "!invalid entity"},
      {"entities of two worlds", "Transform.transform_by(" + A + ", " + ScriptScene::E(elsewhere) + ")",
       "!Transform entity `<unknown>` is not in the same world as `<unknown>`!\n> [Error] One is in a world named "
       "`transform.script.test`, the other is in a world named `transform.script.other`"},
      {"a list to fill that is not one", "Transform.get_pos_world(" + A + ", 5)", "!expected a list to receive x, y and z"},
  };
  for (const Refusal& r : refusals) {
    glm::vec3 before = tf::get_pos(a);
    std::string out = sc.s.run(r.body);
    EXPECT(std::string("refused with its message: ") + r.what, out == r.error && tf::get_pos(a) == before && tf::get_link(a) == 0);
    if (out != r.error) std::printf("    got: %s\n", out.c_str());
  }
  {
    // A later argument of the wrong kind aborts with its name; nothing moves, turns or scales.
    const std::pair<std::string, std::string> wrong[] = {
        {"Transform.set_pos(" + A + ", \"x\", 2)", "!x must be a number."},
        {"Transform.set_pos(" + A + ", 1, \"y\")", "!y must be a number."},
        {"Transform.set_pos_x(" + A + ", \"v\")", "!value must be a number."},
        {"Transform.set_scale(" + A + ", 1, null)", "!y must be a number."},
        {"Transform.translate(" + A + ", 1, \"y\")", "!y must be a number."},
        {"Transform.translate(" + A + ", 1, 2, \"z\")", "!z must be a number."},
        {"Transform.rotate_euler(" + A + ", 1, \"y\", 3)", "!y must be a number."},
        {"Transform.set_angle_axis(" + A + ", \"a\", 0, 0, 1)", "!angle must be a number."},
        {"Transform.set_angle_axis(" + A + ", 90, 0, \"y\", 1)", "!y must be a number."},
        {"Transform.rotate_around(" + A + ", 0, 0, 0, 0, 0, 1, \"d\")", "!angle must be a number."},
        {"Transform.rotate_around(" + A + ", 0, 0, 0, \"a\", 0, 1, 5)", "!x must be a number."},
        {"Transform.set_rotation(" + A + ", 0, 0, \"z\", 1)", "!z must be a number."},
        {"Transform.set_rotation_world(" + A + ", 0, 0, 0, \"w\")", "!w must be a number."},
        {"Transform.rotate2D(" + A + ", \"d\")", "!angle must be a number."},
        {"Transform.look_at(" + A + ", [1, 0, 0], [0, 1, 0], \"f\")", "!flip must be a bool."},
        {"Transform.look_at_and_move(" + A + ", [0, 0, 0], [1, 0, 0], 5)", "!float3 expected a list as input"},
        {"Transform.look_at_and_move(" + A + ", [0, 0, 0], [1, 0, 0], [0, 1, 0], 3)", "!flip must be a bool."},
        {"Transform.rotate_angle_axis_slerp(" + A + ", [0, 0, 1], \"a\")", "!angle must be a number."},
        {"Transform.set_rotation_slerp_angle_axis(" + A + ", [0, 0, 1], 0, \"e\", 0.5)", "!end must be a number."},
        {"Transform.set_rotation_slerp_angle_axis(" + A + ", [0, 0, 1], 0, 90, \"t\")", "!t must be a number."},
        {"Transform.set_rotation_slerp(" + A + ", [1, 0, 0], [0, 0, 1], \"t\")", "!t must be a number."},
        {"Transform.set_rotation_slerp(" + A + ", [1, 0, 0], 7, 0.5)", "!float3 expected a list as input"},
    };
    for (const auto& [body, error] : wrong) {
      const glm::vec3 pos = tf::get_pos(a), scale = tf::get_scale(a);
      const glm::quat rotation = tf::get_rotation(a);
      const std::string out = sc.s.run(body);
      EXPECT(body + " aborts: " + error,
             out == error && tf::get_pos(a) == pos && tf::get_scale(a) == scale && tf::get_rotation(a) == rotation);
    }
  }
  EXPECT("has answers false for a live entity without a transform", sc.s.run("return Transform.has(" + BARE + ")") == "false");
  sc.s.run("Transform.create(" + BARE + ")");
  EXPECT("create attaches the modifier and its record", tf::has(bare) && tf::data(bare) != nullptr &&
                                                            sc.s.run("return Transform.has(" + BARE + ")") == "true");
  sc.s.run("Transform.create(" + BARE + ")");
  EXPECT("create on an entity that has one changes nothing", tf::data(bare) != nullptr);
  // Marked for destroy, an entity keeps its record until the teardown, and reads as gone
  // already; so do the entities of a world marked for destroy.
  const glm::vec3 b_before = tf::get_pos(b);
  const std::string B_GONE = "!this entity has no transform attached! " + std::to_string(b);
  entity::destroy(b);
  destroy(other_world);
  const std::string ELSEWHERE = ScriptScene::E(elsewhere);
  EXPECT("an entity marked for destroy has no transform, its record kept",
         tf::data(b) != nullptr && sc.s.run("return Transform.has(" + B + ")") == "false");
  EXPECT("a move of it is refused and lands nowhere", sc.s.run("Transform.set_pos(" + B + ", 5, 6)") == B_GONE &&
                                                          sc.s.run("Transform.set_pos(" + B + ", 5, 6, 7)") == B_GONE &&
                                                          tf::get_pos(b) == b_before);
  EXPECT("an entity of a world marked for destroy has no transform",
         tf::data(elsewhere) != nullptr && sc.s.run("return Transform.has(" + ELSEWHERE + ")") == "false" &&
             sc.s.run("Transform.set_pos(" + ELSEWHERE + ", 5, 6)") ==
                 "!this entity has no transform attached! " + std::to_string(elsewhere));
  process_pending_destroys();
  EXPECT("no refusal stopped the engine", g_tfs_quits == 0);
}

void run_positions() {
  ScriptScene sc;
  Entity e = sc.add(), parent = sc.add(glm::vec3(10.0f, 0.0f, 0.0f)), child = sc.add();
  tf::link(child, parent, tf::kKeepLocal);
  const std::string E = ScriptScene::E(e), C = ScriptScene::E(child);

  struct Move {
    const char* what;
    std::string body;
    glm::vec3 pos;  // local position afterwards
  };
  const Move moves[] = {
      {"set_pos with numbers", "Transform.set_pos(" + E + ", 1, 2, 3)", {1, 2, 3}},
      {"set_pos with two numbers keeps z", "Transform.set_pos(" + E + ", 4, 5)", {4, 5, 3}},
      {"set_pos with a list of two makes z 0", "Transform.set_pos(" + E + ", [6, 7])", {6, 7, 0}},
      {"set_pos_y alone", "Transform.set_pos_y(" + E + ", -2)", {6, -2, 0}},
      {"set_depth2D is set_pos_z", "Transform.set_depth2D(" + E + ", 9)", {6, -2, 9}},
      {"translate with two numbers keeps z", "Transform.translate(" + E + ", 1, 1)", {7, -1, 9}},
      {"translate with a list", "Transform.translate(" + E + ", [1, 0, -9])", {8, -1, 0}},
      {"set_pos_world of a root is its local position", "Transform.set_pos_world(" + E + ", 0.5, 0.25, 2)", {0.5f, 0.25f, 2}},
  };
  for (const Move& m : moves) {
    std::string out = sc.s.run(m.body);
    EXPECT(std::string("moves the entity: ") + m.what, out != "" && out[0] != '!' && near3(tf::get_pos(e), m.pos));
  }
  sc.s.run("Transform.set_pos_world(" + C + ", 11, 2, 3)");
  EXPECT("a world position under a parent becomes the local one", near3(tf::get_pos(child), {1, 2, 3}) &&
                                                                     near3(tf::get_pos_world(child), {11, 2, 3}));
  sc.s.run("Transform.set_pos_x_world(" + C + ", 12)");
  EXPECT("one world component moves only that axis", near3(tf::get_pos(child), {2, 2, 3}));

  // Snap steps (0.5, 0.5, 0): (0.74, 0.76, 0.3) reads (0.5, 1, 0.3).
  sc.s.run("Transform.set_snap(" + E + ", 0.5, 0.5, 0)\nTransform.set_pos(" + E + ", 0.74, 0.76, 0.3)");
  std::string snapped = sc.s.run("return Transform.get_pos(" + E + ")");
  EXPECT("get_pos gives the snapped position", snapped == list3({0.5f, 1.0f, 0.3f}));
  if (snapped != list3({0.5f, 1.0f, 0.3f})) std::printf("    got: %s\n", snapped.c_str());
  sc.s.run("Transform.set_snap(" + E + ", 1, 0, 0)\nTransform.set_pos(" + E + ", 0, 0, 0)\n" +
           "for (i in 0...3) Transform.translate(" + E + ", 0.3, 0, 0)");
  EXPECT("translate starts from the snapped position", tf::get_pos(e).x == 0.0f);
  sc.s.run("Transform.set_snap(" + E + ", 0, 0, 0)");

  struct Read {
    const char* what;
    std::string body;
    std::string expected;
  };
  sc.s.run("Transform.set_pos(" + C + ", 1, 2, 3)\nTransform.set_scale(" + E + ", 0, 2, 2)");
  const Read reads[] = {
      {"get_pos_world under a parent", "return Transform.get_pos_world(" + C + ")", list3({11, 2, 3})},
      {"get_pos_x_world", "return Transform.get_pos_x_world(" + C + ")", "11"},
      {"get_depth2D_world is get_pos_z_world",
       "return Transform.get_depth2D_world(" + C + ") == Transform.get_pos_z_world(" + C + ")", "true"},
      {"a zero scale reads 0.0001", "return Transform.get_scale(" + E + ")", list3({0.0001f, 2, 2})},
      {"get_scale_y", "return Transform.get_scale_y(" + E + ")", "2"},
      {"set_scale with two numbers keeps z", "Transform.set_scale(" + E + ", 3, 4)\nreturn Transform.get_scale_z(" + E + ")", "2"},
      {"a list of five keeps its last two", "var l = [0, 0, 0, 8, 9]\nvar r = Transform.get_pos_world(" + C + ", l)\nreturn [r, l]",
       "[null, [11, 2, 3, 8, 9]]"},
      {"an empty list gets x, y and z", "var l = []\nTransform.get_pos_world(" + C + ", l)\nreturn l", list3({11, 2, 3})},
      {"get_pos_world_unsnapped", "return Transform.get_pos_world_unsnapped(" + C + ")", list3({11, 2, 3})},
      {"each scale component alone, local and under a scaled parent",
       "Transform.set_scale(" + ScriptScene::E(parent) + ", 2, 3, 5)\nTransform.set_scale(" + C + ", 7, 11, 13)\nreturn [Transform.get_scale_x(" + C +
           "), Transform.get_scale_y(" + C + "), Transform.get_scale_z(" + C + "), Transform.get_scale_x_world(" + C +
           "), Transform.get_scale_y_world(" + C + "), Transform.get_scale_z_world(" + C + ")]",
       "[7, 11, 13, 14, 33, 65]"},
  };
  for (const Read& r : reads) {
    std::string out = sc.s.run(r.body);
    EXPECT(std::string("reads: ") + r.what, out == r.expected);
    if (out != r.expected) std::printf("    got: %s\n", out.c_str());
  }
  EXPECT("no script error stopped the engine", g_tfs_quits == 0);
}

void run_links() {
  ScriptScene sc;
  Entity parent = sc.add(glm::vec3(5.0f, 0.0f, 0.0f)), a = sc.add(), b = sc.add(), c = sc.add(glm::vec3(1.0f, 1.0f, 1.0f));
  const std::string P = ScriptScene::E(parent);
  for (Entity x : {a, b, c}) sc.s.run("Transform.link(" + ScriptScene::E(x) + ", " + P + ", 1)");
  sc.s.run("Transform.unlink(" + ScriptScene::E(a) + ", 1)");
  EXPECT("the last child takes the place of one that leaves",
         sc.s.run("return Transform.get_linked(" + P + ")") == "[" + tagged(c) + ", " + tagged(b) + "]");
  EXPECT("get_link gives the parent, tagged", sc.s.run("return Transform.get_link(" + ScriptScene::E(b) + ")") == tagged(parent));
  EXPECT("get_link of a root is null", sc.s.run("return Transform.get_link(" + P + ")") == "null");
  EXPECT("a leaf has no linked entities", sc.s.run("return Transform.get_linked(" + ScriptScene::E(a) + ")") == "[]");
  EXPECT("an entity read back from get_linked works as an argument",
         sc.s.run("return Transform.get_pos_world(Transform.get_linked(" + P + ")[0])") == list3({6, 1, 1}));

  // Actions: true resets (with a warning), false keeps local values, 2 keeps the world place.
  {
    test::LogCapture log;
    sc.s.run("Transform.link(" + ScriptScene::E(a) + ", " + ScriptScene::E(b) + ", true)");
    EXPECT("a boolean action warns and true resets the local values",
           log.has("please use a TransformLinkAction") && tf::get_pos(a) == glm::vec3(0.0f) && tf::get_link(a) == b);
  }
  tf::set_pos(a, {2, 0, 0});
  sc.s.run("Transform.unlink(" + ScriptScene::E(a) + ", false)");
  EXPECT("false keeps the local values", tf::get_pos(a) == glm::vec3(2, 0, 0) && tf::get_link(a) == 0);
  glm::vec3 world_before = tf::get_pos_world(a);
  sc.s.run("Transform.link(" + ScriptScene::E(a) + ", " + P + ", 2)");
  EXPECT("action 2 keeps the world position", near3(tf::get_pos_world(a), world_before) && near3(tf::get_pos(a), world_before - glm::vec3(5, 0, 0)));
  EXPECT("no script error stopped the engine", g_tfs_quits == 0);
}

void run_rotations() {
  ScriptScene sc;
  Entity e = sc.add(), target = sc.add();
  const std::string E = ScriptScene::E(e);
  const f32 pi = 3.14159265f;

  sc.s.run("Transform.set_euler(" + E + ", 0, 0, 4)");
  std::string euler = sc.s.run("return [Transform.get_euler(" + E + "), Transform.get_angle2D(" + E + ")]");
  EXPECT("Euler angles come back as set", euler == "[" + list3({0, 0, 4}) + ", " + num(4.0f * 57.29578f) + "]");
  if (euler != "[" + list3({0, 0, 4}) + ", " + num(4.0f * 57.29578f) + "]") std::printf("    got: %s\n", euler.c_str());
  sc.s.run("Transform.set_euler(" + E + ", [0.1, 0.2, 0.3])\nTransform.set_euler_x(" + E + ", 0.5)");
  EXPECT("one Euler component keeps the other two", same_rotation(tf::get_rotation(e), glm::quat(glm::vec3(0.5f, 0.2f, 0.3f))));

  struct Turn {
    const char* what;
    std::string body;
    glm::quat expected;
  };
  const Turn turns[] = {
      {"set_rotation keeps a quaternion as given", "Transform.set_rotation(" + E + ", 0, 0, 0, 2)", glm::quat(2, 0, 0, 0)},
      {"set_angle_axis of 90 about z", "Transform.set_angle_axis(" + E + ", 90, 0, 0, 1)", glm::angleAxis(pi / 2, glm::vec3(0, 0, 1))},
      {"rotate2D adds about z", "Transform.rotate2D(" + E + ", 90)", glm::angleAxis(pi, glm::vec3(0, 0, 1))},
      {"slerp between 0 and 90 at a half is 45", "Transform.set_rotation_slerp_angle_axis(" + E + ", [0, 0, 1], 0, 90, 0.5)",
       glm::angleAxis(pi / 4, glm::vec3(0, 0, 1))},
      {"rotate_angle_axis_slerp turns by the angle", "Transform.rotate_angle_axis_slerp(" + E + ", [0, 0, 2], 45)",
       glm::angleAxis(pi / 2, glm::vec3(0, 0, 1))},
      {"a zero axis gives the identity", "Transform.rotate_angle_axis_slerp(" + E + ", [0, 0, 0], 30)", glm::quat(1, 0, 0, 0)},
      {"a zero start direction gives the identity", "Transform.set_rotation_slerp(" + E + ", [0, 0, 0], [1, 0, 0], 0.5)",
       glm::quat(1, 0, 0, 0)},
      {"slerp of look directions at 0 faces the first", "Transform.set_rotation_slerp(" + E + ", [1, 0, 0], [0, 0, -1], 0)",
       glm::angleAxis(-pi / 2, glm::vec3(0, 1, 0))},
      {"slerp between 0 and 300 takes the shorter arc: -30 at a half",
       "Transform.set_rotation_slerp_angle_axis(" + E + ", [0, 0, 1], 0, 300, 0.5)", glm::angleAxis(-pi / 6, glm::vec3(0, 0, 1))},
      {"slerp between 20 and 20 is 20 at any t", "Transform.set_rotation_slerp_angle_axis(" + E + ", [1, 0, 0], 20, 20, 0.3)",
       glm::angleAxis(pi / 9, glm::vec3(1, 0, 0))},
      {"slerp_world of look directions at 1 faces the second", "Transform.set_rotation_slerp_world(" + E + ", [1, 0, 0], [-1, 0, 0], 1)",
       glm::angleAxis(pi / 2, glm::vec3(0, 1, 0))},
      {"slerp between 20 and 20 about a skew axis keeps every part", "Transform.set_rotation_slerp_angle_axis(" + E + ", [1, 2, 3], 20, 20, 0.3)",
       glm::angleAxis(pi / 9, glm::normalize(glm::vec3(1, 2, 3)))},
      {"slerp_angle_axis_world between 0 and 90 at a half is 45",
       "Transform.set_rotation_slerp_angle_axis_world(" + E + ", [0, 0, 1], 0, 90, 0.5)", glm::angleAxis(pi / 4, glm::vec3(0, 0, 1))},
      // Each form of rotate_euler from the identity, one axis each.
      {"rotate_euler with numbers", "Transform.set_rotation(" + E + ", 0, 0, 0, 1)\nTransform.rotate_euler(" + E + ", 0.5, 0, 0)",
       glm::angleAxis(0.5f, glm::vec3(1, 0, 0))},
      {"rotate_euler with a list", "Transform.set_rotation(" + E + ", 0, 0, 0, 1)\nTransform.rotate_euler(" + E + ", [0, 0.5, 0])",
       glm::angleAxis(0.5f, glm::vec3(0, 1, 0))},
      {"rotate_euler_world with numbers", "Transform.set_rotation(" + E + ", 0, 0, 0, 1)\nTransform.rotate_euler_world(" + E + ", 0, 0, 0.5)",
       glm::angleAxis(0.5f, glm::vec3(0, 0, 1))},
      {"rotate_euler_world with a list", "Transform.set_rotation(" + E + ", 0, 0, 0, 1)\nTransform.rotate_euler_world(" + E + ", [0.7, 0, 0])",
       glm::angleAxis(0.7f, glm::vec3(1, 0, 0))},
      // From a quarter turn about z: the local form turns about the entity's own x, the world
      // form about the world's.
      {"rotate_euler after a quarter turn about z", "Transform.set_angle_axis(" + E + ", 90, 0, 0, 1)\nTransform.rotate_euler(" + E + ", [0.5, 0, 0])",
       glm::angleAxis(pi / 2, glm::vec3(0, 0, 1)) * glm::angleAxis(0.5f, glm::vec3(1, 0, 0))},
      {"rotate_euler_world after a quarter turn about z",
       "Transform.set_angle_axis(" + E + ", 90, 0, 0, 1)\nTransform.rotate_euler_world(" + E + ", 0.5, 0, 0)",
       glm::angleAxis(0.5f, glm::vec3(1, 0, 0)) * glm::angleAxis(pi / 2, glm::vec3(0, 0, 1))},
  };
  for (const Turn& t : turns) {
    std::string out = sc.s.run(t.body);
    glm::quat q = tf::get_rotation(e);
    bool ok = out != "" && out[0] != '!' && (t.expected.w == 2 ? q == t.expected : same_rotation(q, t.expected));
    EXPECT(std::string("turns the entity: ") + t.what, ok);
    if (!ok) std::printf("    got %s: %f %f %f %f\n", out.c_str(), q.x, q.y, q.z, q.w);
  }
  EXPECT("get_rotation lists x, y, z, w", sc.s.run("Transform.set_rotation(" + E + ", 0, 0, 0, 2)\nreturn Transform.get_rotation(" + E + ")") ==
                                              "[0, 0, 0, 2]");

  // Facing: without flip +z points at the target, with flip -z does.
  tf::set_rotation(e, glm::quat(1, 0, 0, 0));
  tf::set_pos(target, {0, 0, 5});
  sc.s.run("Transform.look_at(" + E + ", [3, 0, 0], [0, 1, 0])");
  bool plus_z = near3(tf::get_forward(e), {1, 0, 0});
  sc.s.run("Transform.look_at(" + E + ", [3, 0, 0], [0, 1, 0], true)");
  EXPECT("look_at points +z at the target, and -z with flip", plus_z && near3(tf::get_forward(e), {-1, 0, 0}));
  sc.s.run("Transform.look_at_and_move(" + E + ", [0, 0, -4], [0, 0, 5], [0, 1, 0])");
  EXPECT("look_at_and_move moves and faces from there", near3(tf::get_pos(e), {0, 0, -4}) && near3(tf::get_forward(e), {0, 0, 1}));
  tf::sync_world(sc.w);
  sc.s.run("Transform.align_up(" + E + ", [0, 0, 0])");
  EXPECT("align_up with a zero vector queues nothing", tf::pending_count(sc.w) == 0);
  sc.s.run("Transform.align_up(" + E + ", [1, 0, 0])");
  EXPECT("align_up turns the up axis", near3(tf::get_up(e), {1, 0, 0}));
  EXPECT("no script error stopped the engine", g_tfs_quits == 0);
}

void run_axes() {
  ScriptScene sc;
  Entity plain = sc.add(), scaled = sc.add(glm::vec3(1, 0, 0));
  tf::set_scale(scaled, glm::vec3(2, 3, 0.5f));
  const std::string P = ScriptScene::E(plain), S = ScriptScene::E(scaled);
  struct Read {
    const char* what;
    std::string body;
    std::string expected;
  };
  const Read reads[] = {
      {"right of the identity", "return Transform.get_right(" + P + ")", list3({1, 0, 0})},
      {"up of the identity", "return Transform.get_up(" + P + ")", list3({0, 1, 0})},
      {"forward of the identity", "return Transform.get_forward(" + P + ")", list3({0, 0, 1})},
      {"forward is a unit vector under scale", "return Transform.get_forward(" + S + ")", list3({0, 0, 1})},
      {"forward into a list", "var l = [7]\nTransform.get_forward(" + S + ", l)\nreturn l", list3({0, 0, 1})},
      {"a vector takes the scale, each axis its own", "return Transform.local_vector_to_world(" + S + ", 1, 2, 4)", list3({2, 6, 2})},
      {"a direction does not", "return Transform.local_dir_to_world(" + S + ", 1, 0, 0)", list3({1, 0, 0})},
      {"a point with scale", "return Transform.local_point_to_world(" + S + ", 1, 2, 4, true)", list3({3, 6, 2})},
      {"a point without scale", "return Transform.local_point_to_world(" + S + ", 1, 2, 4, false)", list3({2, 2, 4})},
      {"a world point back to local", "return Transform.world_point_to_local(" + S + ", 3, 6, 2, true)", list3({1, 2, 4})},
      {"a world vector back to local", "return Transform.world_vector_to_local(" + S + ", 2, 6, 2)", list3({1, 2, 4})},
  };
  for (const Read& r : reads) {
    std::string out = sc.s.run(r.body);
    EXPECT(std::string("reads: ") + r.what, out == r.expected);
    if (out != r.expected) std::printf("    got: %s\n", out.c_str());
  }
  glm::vec3 pos = tf::get_pos(scaled), scale = tf::get_scale(scaled);
  sc.s.run("Transform.rotate_euler_by(" + S + ", [0, 0, 0], [4, 4, 4])");
  EXPECT("rotate_euler_by with no angles leaves the transform", near3(tf::get_pos(scaled), pos) && near3(tf::get_scale(scaled), scale));
  sc.s.run("Transform.scale_by(" + S + ", [1, 1, 1], [1, 0, 0])");
  EXPECT("scale_by about the entity's origin grows the scale in place", near3(tf::get_scale(scaled), {3, 4, 1.5f}) && near3(tf::get_pos(scaled), pos));
  tf::set_pos(plain, {0, 1, 0});
  sc.s.run("Transform.transform_by(" + P + ", " + S + ")");
  EXPECT("transform_by places the entity by the other's world matrix", near3(tf::get_pos_world(plain), {1, 4, 0}));
  EXPECT("no script error stopped the engine", g_tfs_quits == 0);
}

// The matrix getters write 16 floats into a Floats of at least 16 items, and nothing into
// anything else.
void run_matrices() {
  ScriptScene sc;
  Entity parent = sc.add(glm::vec3(1, 2, 3)), child = sc.add(glm::vec3(1, 0, 0)), turned = sc.add();
  tf::link(child, parent, tf::kKeepLocal);
  tf::set_angle_axis(turned, 90.0f, glm::vec3(0, 0, 1), tf::kChangeNormal);
  tf::sync_world(sc.w);
  const std::string C = ScriptScene::E(child), T = ScriptScene::E(turned);
  struct Read {
    const char* what;
    std::string body;
    std::string expected;
  };
  const std::string items = "[0, 5, 10, 12, 13, 14, 15].map {|i| (f.get(i) * 1e5).round / 1e5 + 0 }.toList";
  const Read reads[] = {
      {"the child's world matrix holds the parent's offset in items 12 to 14",
       "var f = Floats.new(16)\nTransform.get_world_matrix(" + C + ", f)\nreturn " + items, "[1, 1, 1, 2, 2, 3, 1]"},
      {"a quarter turn about z maps x to y (column 0) and has no translation",
       "var f = Floats.new(16)\nf.set(12, 8)\nTransform.get_rotation_matrix(" + T + ", f)\n"
       "return [0, 1, 2, 12, 13, 14, 15].map {|i| (f.get(i) * 1e5).round / 1e5 + 0 }.toList",
       "[0, 1, 0, 0, 0, 0, 1]"},
      {"a longer Floats keeps its items past the sixteenth",
       "var f = Floats.new(20)\nf.set(16, 7)\nf.set(19, 9)\nTransform.get_world_matrix(" + C + ", f)\nreturn [f.get(14), f.get(16), f.get(19)]",
       "[3, 7, 9]"},
      {"a Floats of 15 is refused and keeps its items",
       "var f = Floats.new(15)\nf.set(0, 5)\nvar e = Fiber.new { Transform.get_world_matrix(" + C + ", f) }.try()\nreturn [e, f.get(0), f.get(12)]",
       "[matrix must be a Floats of at least 16 items, this one has 15, 5, 0]"},
      {"a Bytes is refused and keeps its bytes",
       "var b = Bytes.new(64)\nvar e = Fiber.new { Transform.get_world_matrix(" + C + ", b) }.try()\nreturn [e, b.bytes().bytes.all {|x| x == 0 }]",
       "[matrix must be a Floats., true]"},
      {"a list is refused and keeps its items",
       "var l = [0, 0]\nvar e = Fiber.new { Transform.get_rotation_matrix(" + C + ", l) }.try()\nreturn [e, l]",
       "[matrix must be a Floats., [0, 0]]"},
      {"the Floats is read before the entity", "Transform.get_world_matrix(0, 1)", "!matrix must be a Floats."},
      {"an entity without a transform writes nothing",
       "var f = Floats.new(16)\nvar e = Fiber.new { Transform.get_world_matrix(" + ScriptScene::E(entity::create(sc.w)) +
           ", f) }.try()\nreturn [e == null, f.get(15)]",
       "[false, 0]"},
  };
  for (const Read& r : reads) {
    std::string out = sc.s.run(r.body);
    EXPECT(std::string("matrix: ") + r.what, out == r.expected);
    if (out != r.expected) std::printf("    got: %s\n", out.c_str());
  }
  EXPECT("no script error stopped the engine", g_tfs_quits == 0);
}

void run_listeners() {
  ScriptScene sc;
  Entity e = sc.add(), other = sc.add(), bare = entity::create(sc.w);
  const std::string E = ScriptScene::E(e), W = test_support::script_world(sc.w);
  tf::sync_world(sc.w);
  frame::flush_tick_queue();
  std::string all = sc.s.run("return Transform.listen_all(" + W + ", Fn.new {|b|\n Seen.list.add(\"all\")\n Seen.list.add(b)\n})");
  std::string one = sc.s.run("return Transform.listen(" + E + ", Fn.new {|x| Seen.list.add(x) })");
  std::string later = sc.s.run("return Transform.listen(" + ScriptScene::E(bare) + ", Fn.new {|x| Seen.list.add(\"bare\") })");
  EXPECT("listen on an entity without a transform is accepted", later != "0" && later[0] != '!');

  // Two changes of e before one sync: one call of its listener, with e tagged.
  tf::set_pos(e, {1, 0, 0});
  tf::set_pos(e, {2, 0, 0});
  tf::sync_world(sc.w);
  frame::flush_tick_queue();
  std::string seen = sc.s.run("return Seen.list");
  bool plain_block = seen.rfind("[all, ", 0) == 0 && seen.find(tagged(e)) != std::string::npos && seen.find("bare") == std::string::npos;
  EXPECT("listen_all gets the block as a plain number and listen gets its entity, tagged, once",
         plain_block && seen.find(tagged(e)) == seen.rfind(tagged(e)) && seen.find("e+") == std::string::npos);
  sc.s.run("Seen.list.clear()");
  tf::set_pos(other, {3, 0, 0});
  tf::set_pos(e, {2, 0, 0});  // unchanged: skipped
  tf::sync_world(sc.w);
  frame::flush_tick_queue();
  EXPECT("an entity listener is not called for others' changes, nor for a skipped set",
         sc.s.run("return Seen.list.count") == "2" && sc.s.run("return Seen.list[0]") == "all");
  EXPECT("unlisten answers true, then false", sc.s.run("return Transform.unlisten(" + E + ", " + one + ")") == "true" &&
                                                 sc.s.run("return Transform.unlisten(" + E + ", " + one + ")") == "false");
  EXPECT("unlisten_all answers true, then false", sc.s.run("return Transform.unlisten_all(" + W + ", " + all + ")") == "true" &&
                                                     sc.s.run("return Transform.unlisten_all(" + W + ", " + all + ")") == "false");
  sc.s.run("Seen.list.clear()");
  tf::set_pos(e, {5, 0, 0});
  tf::sync_world(sc.w);
  frame::flush_tick_queue();
  EXPECT("a removed listener is not called", sc.s.run("return Seen.list.count") == "0");
  sc.s.run("Transform.unlisten(" + ScriptScene::E(bare) + ", " + later + ")");

  // An unlisten naming another world (or an entity of one) removes nothing and leaves the
  // handle good for the listener's own world.
  World other_world = create(strings::add("transform.script.listen.other"));
  Entity stranger = entity::create(other_world);
  tf::make(stranger);
  const std::string OW = test_support::script_world(other_world), S = ScriptScene::E(stranger);
  std::string mine = sc.s.run("return Transform.listen_all(" + W + ", Fn.new {|b| Seen.list.add(\"mine\") })");
  std::string own = sc.s.run("return Transform.listen(" + E + ", Fn.new {|x| Seen.list.add(\"own\") })");
  EXPECT("unlisten_all with another world answers false",
         sc.s.run("return Transform.unlisten_all(" + OW + ", " + mine + ")") == "false");
  EXPECT("unlisten with an entity of another world answers false", sc.s.run("return Transform.unlisten(" + S + ", " + own + ")") == "false");
  tf::set_pos(e, {7, 0, 0});
  tf::sync_world(sc.w);
  frame::flush_tick_queue();
  EXPECT("both listeners still fire",
         sc.s.run("return [Seen.list.count, Seen.list.contains(\"mine\"), Seen.list.contains(\"own\")]") == "[2, true, true]");
  EXPECT("the right world removes it, once", sc.s.run("return Transform.unlisten_all(" + W + ", " + mine + ")") == "true" &&
                                                 sc.s.run("return Transform.unlisten_all(" + W + ", " + mine + ")") == "false");
  EXPECT("the right entity removes its listener, once", sc.s.run("return Transform.unlisten(" + E + ", " + own + ")") == "true" &&
                                                            sc.s.run("return Transform.unlisten(" + E + ", " + own + ")") == "false");
  sc.s.run("Seen.list.clear()");
  tf::set_pos(e, {8, 0, 0});
  tf::sync_world(sc.w);
  frame::flush_tick_queue();
  EXPECT("and neither fires afterwards", sc.s.run("return Seen.list.count") == "0");
  destroy(other_world);
  process_pending_destroys();

  // A listener whose VM is released first stays registered but calls nothing.
  {
    TransformVM gone;
    gone.run("Transform.listen_all(" + W + ", Fn.new {|b| Seen.list.add(b) })");
    bind::release_functions(gone.vm);
  }
  script::set_quit_fn(count_tfs_quit);  // the second VM put the default back
  tf::set_pos(e, {6, 0, 0});
  tf::sync_world(sc.w);
  frame::flush_tick_queue();
  EXPECT("a listener of a released VM is not called", sc.s.run("return Seen.list.count") == "0");
  EXPECT("no script error stopped the engine", g_tfs_quits == 0);
}

// A vector field of the entity's transform row, of 64 or 32-bit floats.
glm::dvec3 row_vec3(World w, Entity e, const char* field = "pos") {
  blocks::BlockStruct data = modifier::get_blocks(w, tf::kModifier).data;
  const blocks::BlockFieldValue v =
      blocks::field_value(data, blocks::get_instance(data, e), blocks::get_field_index(data, strings::add(field)));
  return v.type == blocks::BlockFieldType::f64vec3 ? v.as.f64vec3 : glm::dvec3(v.as.f32vec3);
}

// The modifier through the class: create, sync_block with its mask, destroy.
void run_modifier() {
  ScriptScene sc;
  Entity e = entity::create(sc.w);
  const std::string E = ScriptScene::E(e);
  sc.s.run("Transform.create(" + E + ")");
  EXPECT("create attaches the modifier with its row", tf::data(e) != nullptr && modifier_has(tf::kModifier, e));
  tf::sync_world(sc.w);
  sc.s.run("Transform.set_pos(" + E + ", 1, 2, 3)");
  tf::set_euler(e, glm::radians(glm::vec3(10, 20, 30)));
  tf::set_scale(e, {4, 5, 6});
  // Each bit alone writes its own field only, the others keeping the values of the sync before.
  struct Write {
    const char* what;
    const char* mask;
    glm::dvec3 pos, degrees, scale;  // the row's fields afterwards
    i32 heard;                       // change events of the row's block
  };
  const glm::dvec3 turned(10, 20, 30);
  const Write writes[] = {
      {"mask 0 writes nothing", "0", {0, 0, 0}, {0, 0, 0}, {1, 1, 1}, 0},
      {"a mask past 64 bits writes nothing", "1e300", {0, 0, 0}, {0, 0, 0}, {1, 1, 1}, 0},
      {"mask 9 writes a position that differs", "9", {1, 2, 3}, {0, 0, 0}, {1, 1, 1}, 1},
      {"mask 9 writes no position that is the same", "9", {1, 2, 3}, {0, 0, 0}, {1, 1, 1}, 0},
      {"mask 1 writes the position, the same again", "1", {1, 2, 3}, {0, 0, 0}, {1, 1, 1}, 1},
      {"mask 2 writes the scale only", "2", {1, 2, 3}, {0, 0, 0}, {4, 5, 6}, 1},
      {"mask 4 writes the rotation only, in degrees", "4", {1, 2, 3}, turned, {4, 5, 6}, 1},
  };
  blocks::BlockStruct data = modifier::get_blocks(sc.w, tf::kModifier).data;
  i32 heard = 0;
  const u32 ear = blocks::listen(data, [&](ID32, blocks::BlockStruct, blocks::BlockInstance, const char*, u64, ID32, bool) { ++heard; });
  frame::flush_tick_queue();
  for (const Write& w : writes) {
    heard = 0;
    std::string out = sc.s.run("return Transform.sync_block(" + E + ", " + w.mask + ")");
    frame::flush_tick_queue();
    const glm::dvec3 degrees = row_vec3(sc.w, e, "rotation");
    EXPECT(std::string("sync_block: ") + w.what,
           out == "Transform" && row_vec3(sc.w, e) == w.pos && glm::all(glm::lessThan(glm::abs(degrees - w.degrees), glm::dvec3(1e-3))) &&
               row_vec3(sc.w, e, "scale") == w.scale && heard == w.heard);
  }
  blocks::unlisten(data, ear);
  sc.s.run("Transform.destroy(" + E + ")");
  bool kept_until_resolve = tf::data(e) != nullptr;
  resolve_all(*get_data(sc.w));
  EXPECT("destroy detaches at the next resolve", kept_until_resolve && tf::data(e) == nullptr && !tf::has(e));
  EXPECT("no script error stopped the engine", g_tfs_quits == 0);
}

// --- the skip switch through the configuration ----------------------------------------------

const char kSkipConfigType[] = "vorn: world/test/transform_skip.config";
const char kSkipConfigText[] =
    "block = {\n"
    "  fields = [\n"
    "    { name = \"skip_change_if_same\" type = \"boolean\" default = true tags = [] }\n"
    "  ]\n"
    "}\n";

void run_skip_setting() {
  test_support::ScopedUniverse scope;
  bool own_config = false;
  if (!config::initialized()) {
    config::init();
    own_config = true;
  }
  ID32 type = strings::add(kSkipConfigType);
  if (!blocks::has_block(type)) blocks::define(type, kSkipConfigText, sizeof(kSkipConfigText) - 1);
  blocks::BlockStruct block = blocks::create(type);
  blocks::BlockInstance row = block ? blocks::add(block) : 0;
  config::register_config("vorn.world.transform", block, row);

  World w = create(strings::add("transform.skip.test"));
  Entity parent = entity::create(w), child = entity::create(w);
  tf::make(parent);
  tf::make(child);
  tf::link(child, parent, tf::kKeepLocal);
  tf::sync_world(w);

  // The value is read once per frame: each row starts a frame of its own.
  struct Row {
    bool skip;
    u32 pending;  // changes queued by setting the parent's position to what it is
  };
  const Row rows[] = {{false, 2}, {true, 0}, {false, 2}};
  for (const Row& r : rows) {
    config::set_bool("vorn.world.transform.skip_change_if_same", r.skip);
    runtime::frame_counters_begin();
    tf::set_pos(parent, tf::get_pos(parent));
    EXPECT(r.skip ? "with the switch on an unchanged set queues nothing" : "with it off it queues the subtree",
           tf::pending_count(w) == r.pending);
    tf::sync_world(w);
  }
  config::set_bool("vorn.world.transform.skip_change_if_same", false);
  tf::set_pos(parent, tf::get_pos(parent));
  EXPECT("within one frame the value read first still holds", tf::pending_count(w) == 2);

  config::set_bool("vorn.world.transform.skip_change_if_same", true);
  runtime::frame_counters_begin();
  destroy(w);
  process_pending_destroys();
  blocks::destroy(block);
  if (own_config) config::shutdown();
}

// Every composing call of the class on a child already turned, scaled and moved under a parent
// turned, scaled and moved alike: the script's entity ends where its twin driven by the
// engine's own call ends, so an argument swapped or a local form bound to a world one shows.
void run_orders() {
  ScriptScene sc;
  const glm::vec3 pp(1.5f, -2.0f, 3.25f), cp(0.5f, 1.25f, -0.75f), cs(1.5f, 0.5f, 2.0f);
  const glm::quat pr = glm::angleAxis(0.7f, glm::normalize(glm::vec3(1, 2, 3)));
  const glm::quat cr = glm::angleAxis(-1.1f, glm::normalize(glm::vec3(-2, 1, 0.5f)));
  Entity parent = sc.add(pp), other = sc.add({-3.0f, 0.5f, 2.0f});
  tf::set_rotation(parent, pr);
  tf::set_scale(parent, glm::vec3(2.0f, 1.25f, 0.75f));
  tf::set_rotation(other, glm::angleAxis(0.9f, glm::normalize(glm::vec3(0, 1, -1))));
  tf::set_scale(other, glm::vec3(1.5f, 0.8f, 1.2f));
  const std::string O = ScriptScene::E(other);
  struct Row {
    const char* what;
    std::string call;  // with @ for the entity
    std::function<void(Entity)> twin;
  };
  // A unit axis: a longer one gives a quaternion that is not a rotation.
  const glm::vec3 euler(0.3f, -0.5f, 0.8f), axis(0.48f, 0.6f, -0.64f), point(2.0f, -1.0f, 0.5f);
  const std::string EU = "0.3, -0.5, 0.8", AX = "0.48, 0.6, -0.64", PT = "2, -1, 0.5";
  auto slerp_target = [](const glm::quat& current, const glm::vec3& axis, f32 degrees) {
    const glm::vec3 n = glm::normalize(axis);
    const f32 h = degrees * 0.017453292f * 0.5f;
    glm::quat target = glm::quat(std::cos(h), n.x * std::sin(h), n.y * std::sin(h), n.z * std::sin(h)) * current;
    return glm::dot(target, current) < 0.0f ? -target : target;
  };
  // The rotation a call gives an entity with no parent, where local and world agree.
  auto free_rotation = [&](const std::string& call) {
    Entity free = sc.add();
    std::string c = call;
    c.replace(c.find('@'), 1, ScriptScene::E(free));
    sc.s.run(c);
    return tf::get_rotation(free);
  };
  const std::string SL = "Transform.set_rotation_slerp(@, [1, 0.5, 0], [0, 0.25, -1], 0.4)";
  const std::string SLW = "Transform.set_rotation_slerp_world(@, [1, 0.5, 0], [0, 0.25, -1], 0.4)";
  const std::string SA = "Transform.set_rotation_slerp_angle_axis(@, [" + AX + "], 20, 80, 0.4)";
  const std::string SAW = "Transform.set_rotation_slerp_angle_axis_world(@, [" + AX + "], 20, 80, 0.4)";
  const Row rows[] = {
      {"translate of three numbers", "Transform.translate(@, 0.25, -0.5, 1)", [](Entity e) { tf::translate(e, {0.25f, -0.5f, 1.0f}); }},
      {"translate of two numbers", "Transform.translate(@, 0.25, -0.5)", [](Entity e) { tf::translate(e, {0.25f, -0.5f, 0.0f}); }},
      {"translate of a list", "Transform.translate(@, [0.25, -0.5, 1])", [](Entity e) { tf::translate(e, {0.25f, -0.5f, 1.0f}); }},
      {"rotate_euler of numbers", "Transform.rotate_euler(@, " + EU + ")", [&](Entity e) { tf::rotate_euler(e, euler); }},
      {"rotate_euler of a list", "Transform.rotate_euler(@, [" + EU + "])", [&](Entity e) { tf::rotate_euler(e, euler); }},
      {"rotate_euler_world of numbers", "Transform.rotate_euler_world(@, " + EU + ")", [&](Entity e) { tf::rotate_euler_world(e, euler); }},
      {"rotate_euler_world of a list", "Transform.rotate_euler_world(@, [" + EU + "])", [&](Entity e) { tf::rotate_euler_world(e, euler); }},
      {"rotate_angle_axis", "Transform.rotate_angle_axis(@, 35, " + AX + ")", [&](Entity e) { tf::rotate_angle_axis(e, 35.0f, axis); }},
      {"rotate_angle_axis_world", "Transform.rotate_angle_axis_world(@, 35, " + AX + ")",
       [&](Entity e) { tf::rotate_angle_axis_world(e, 35.0f, axis); }},
      {"rotate_around", "Transform.rotate_around(@, " + PT + ", " + AX + ", 35)", [&](Entity e) { tf::rotate_around(e, point, axis, 35.0f); }},
      {"rotate_around_world", "Transform.rotate_around_world(@, " + PT + ", " + AX + ", 35)",
       [&](Entity e) { tf::rotate_around_world(e, point, axis, 35.0f); }},
      {"rotate2D", "Transform.rotate2D(@, 35)", [](Entity e) { tf::rotate2D(e, 35.0f); }},
      {"look_at", "Transform.look_at(@, [4, 1, -2], [0, 1, 0])", [](Entity e) { tf::look_at(e, {4, 1, -2}, {0, 1, 0}, false); }},
      {"look_at with flip", "Transform.look_at(@, [4, 1, -2], [0, 1, 0], true)", [](Entity e) { tf::look_at(e, {4, 1, -2}, {0, 1, 0}, true); }},
      {"look_at_and_move", "Transform.look_at_and_move(@, [1, 2, 3], [4, 1, -2], [0, 1, 0])",
       [](Entity e) { tf::look_at_and_move(e, {1, 2, 3}, {4, 1, -2}, {0, 1, 0}, false); }},
      {"look_at_and_move with flip", "Transform.look_at_and_move(@, [1, 2, 3], [4, 1, -2], [0, 1, 0], true)",
       [](Entity e) { tf::look_at_and_move(e, {1, 2, 3}, {4, 1, -2}, {0, 1, 0}, true); }},
      {"align_up", "Transform.align_up(@, [1, 2, -0.5])", [](Entity e) { tf::align_up(e, {1, 2, -0.5f}); }},
      {"rotate_angle_axis_slerp turns the local rotation before its current one", "Transform.rotate_angle_axis_slerp(@, [" + AX + "], 35)",
       [&](Entity e) { tf::set_rotation(e, slerp_target(tf::get_rotation(e), axis, 35.0f)); }},
      {"rotate_angle_axis_slerp_world turns the world rotation before its current one",
       "Transform.rotate_angle_axis_slerp_world(@, [" + AX + "], 35)",
       [&](Entity e) { tf::set_rotation_world(e, slerp_target(tf::get_rotation_world(e), axis, 35.0f)); }},
      {"set_rotation_slerp sets the local rotation", SL, [&](Entity e) { tf::set_rotation(e, free_rotation(SL)); }},
      {"set_rotation_slerp_world sets the world rotation", SLW, [&](Entity e) { tf::set_rotation_world(e, free_rotation(SLW)); }},
      {"set_rotation_slerp_angle_axis sets the local rotation", SA, [&](Entity e) { tf::set_rotation(e, free_rotation(SA)); }},
      {"set_rotation_slerp_angle_axis_world sets the world rotation", SAW,
       [&](Entity e) { tf::set_rotation_world(e, free_rotation(SAW)); }},
      {"transform_by", "Transform.transform_by(@, " + O + ")", [&](Entity e) { tf::transform_by(e, other); }},
      {"scale_by", "Transform.scale_by(@, [0.5, -0.25, 1], [" + PT + "])", [&](Entity e) { tf::scale_by(e, {0.5f, -0.25f, 1.0f}, point); }},
      {"rotate_euler_by", "Transform.rotate_euler_by(@, [" + EU + "], [" + PT + "])", [&](Entity e) { tf::rotate_euler_by(e, euler, point); }},
  };
  auto near_matrix = [](const glm::mat4& a, const glm::mat4& b) {
    for (i32 c = 0; c < 4; ++c)
      if (glm::length(a[c] - b[c]) > 1e-4f) return false;
    return true;
  };
  for (const Row& row : rows) {
    Entity by_script = sc.add(cp), by_engine = sc.add(cp);
    for (Entity e : {by_script, by_engine}) {
      tf::link(e, parent, tf::kKeepLocal);
      tf::set_rotation(e, cr);
      tf::set_scale(e, cs);
    }
    std::string call = row.call;
    call.replace(call.find('@'), 1, ScriptScene::E(by_script));
    const std::string out = sc.s.run(call);
    row.twin(by_engine);
    EXPECT(std::string(row.what) + ": the script's entity ends where the engine's call puts its twin",
           out == "null" && near3(tf::get_pos(by_script), tf::get_pos(by_engine), 1e-4f) &&
               same_rotation(tf::get_rotation(by_script), tf::get_rotation(by_engine), 1e-5f) &&
               near3(tf::get_scale(by_script), tf::get_scale(by_engine), 1e-4f) &&
               near_matrix(tf::get_world_matrix(by_script), tf::get_world_matrix(by_engine)));
    EXPECT(std::string(row.what) + ": the call changed the entity", !near_matrix(tf::get_world_matrix(by_script), tf::get_world_matrix(parent) * glm::translate(glm::mat4(1.0f), cp) * glm::mat4_cast(cr) * glm::scale(glm::mat4(1.0f), cs)));
  }
  EXPECT("no script error stopped the engine", g_tfs_quits == 0);
}

void _vorn_test_register_world_transform_script() {
  vorn::test::register_test("world", "transform.script.checks", run_checks);
  vorn::test::register_test("world", "transform.script.positions", run_positions);
  vorn::test::register_test("world", "transform.script.links", run_links);
  vorn::test::register_test("world", "transform.script.rotations", run_rotations);
  vorn::test::register_test("world", "transform.script.orders", run_orders);
  vorn::test::register_test("world", "transform.script.axes", run_axes);
  vorn::test::register_test("world", "transform.script.matrices", run_matrices);
  vorn::test::register_test("world", "transform.script.listeners", run_listeners);
  vorn::test::register_test("world", "transform.script.modifier", run_modifier);
  vorn::test::register_test("world", "transform.skip_setting", run_skip_setting);
}
VORN_TEST_REGISTRAR(_vorn_test_register_world_transform_script);

}}  // namespace VORN_UNIT

}  // namespace vorn::world::transform_script_test
