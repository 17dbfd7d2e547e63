// Suite "script.skeletal": the `Clip`, `Skeleton`, `Skin`, `Pose`, `PoseGraph` and `PoseNode`
// classes of "vorn: render" run from scripts on a recording renderer, with a test-made skeleton
// and a node kind of the test's own.

#include <string>

#include "core/runtime/assets/vorn.assets.tests.h"
#include "core/runtime/render/vorn.render.skeleton.testing.h"
#include "core/runtime/render/vorn.skeletal.h"
#include "core/runtime/script/vorn.script.render.tests.h"
#include "core/runtime/test/vorn.test.h"
#include "core/runtime/test/vorn.test.support.h"

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("script.skeletal");

namespace {

namespace vr = vorn::render;
using namespace vorn::script::render::testing;
using vorn::test::LogCapture;

constexpr const char* kSkeletalImports = "import \"vorn: render\" for Clip, Skeleton, Skin, Pose, PoseGraph, PoseNode\n";

void classes() {
  vr::test::SkeletalAssets assets;  // first: the renderer registers its loaders with it
  LogCapture log;
  RenderScript t;
  EXPECT("\"vorn: render\" with the skeletal classes compiles with every foreign method bound",
         t.module_ok && !log.has("missing bind method") && !log.has("Could not find foreign method"));
  if (!t.module_ok) return VORN_SKIP("script.skeletal", "classes", "the render module did not compile");
  vorn::assets::testing::define_once("test: pose/params", "block = { fields = [ { name = \"weight\" type = \"number\" } ] }");
  vorn::skeletal::RawSkeleton raw;
  raw.joints.push_back({"root", -1, vr::test::xf(glm::vec3(0, 1, 0))});
  raw.joints.push_back({"arm", 0, vr::test::xf(glm::vec3(1, 0, 0), glm::angleAxis(0.5f, glm::vec3(0, 0, 1)))});
  const vr::Skeleton skel = assets.load(vr::kSkeletonAssetType, "test: skeleton/two", vr::test::skeleton_bytes(raw));
  raw.joints.pop_back();
  const vr::Skeleton single = assets.load(vr::kSkeletonAssetType, "test: skeleton/one", vr::test::skeleton_bytes(raw));
  const std::string s = std::to_string(skel), one = std::to_string(single);
  const std::string setup = std::string(kSkeletalImports) + "var s = " + s + "\n";
  const Case cases[] = {
      {"Skeleton.valid(s)", "true"},
      {"Clip.valid(0) || Clip.get_duration(12345) != 0", "false"},
      {"var p = Pose.create(s)\nPose.get_bone_pos(p, \"arm\")", "[1, 1, 0]"},
      {"var p = Pose.create(s)\nPose.get_bone_pos_joint(p, \"arm\")", "[1, 0, 0]"},
      {"var p = Pose.create(s)\nPose.get_bone_rotation(p, \"nowhere\")", "[0, 0, 0, 1]"},
      {"Pose.get_bone_rotation(0, \"arm\")", "[0, 0, 0, 1]"},
      {"var p = Pose.create(s)\nPose.get_bone_pos(p, \"nowhere\")", "[0, 0, 0]"},
      {"var p = Pose.create(s)\nvar r = Pose.get_bone_rotation(p, \"arm\")\n((r[2] - (0.25).sin).abs < 1e-6)", "true"},
      // Copy between poses of different skeletons does nothing.
      {"var a = Pose.create(s)\nvar b = Pose.create(" + one + ")\nPose.copy(a, b)\nPose.get_bone_pos(b, \"arm\")", "[0, 0, 0]"},
      {"var k = Skin.create(s)\nSkin.add_element(k, 4)\nSkin.add_element(k, 2)\n[Skin.element_count(k), Skin.source_skeleton(k) == s]",
       "[2, true]"},
      // Graphs: the pose is the last node's; removal moves the later ones up.
      {"var g = PoseGraph.create(s)\nvar a = PoseNode.create(\"test: pose/none\")\nvar b = PoseNode.create(\"test: pose/none\")\n"
       "PoseGraph.node_add(g, a)\nPoseGraph.node_add(g, b)\nvar last = PoseGraph.pose(g) == PoseNode.pose(b)\n"
       "PoseGraph.node_remove(g, 1)\n[last, PoseGraph.pose(g) == PoseNode.pose(a), PoseGraph.node_count(g)]",
       "[true, true, 1]"},
      {"var g = PoseGraph.create(s)\nvar a = PoseNode.create(\"test: pose/none\")\nvar b = PoseNode.create(\"test: pose/none\")\n"
       "PoseGraph.node_add(g, b)\nPoseGraph.node_add(g, a)\nPoseGraph.node_add(g, a)\nPoseGraph.node_index(g, a)",
       "1"},
      {"var g = PoseGraph.create(s)\nvar a = PoseNode.create(\"test: pose/none\")\nPoseGraph.node_add(g, a)\n"
       "[PoseGraph.node_remove(g, 5), PoseGraph.node_remove(g, -1), PoseGraph.node_remove(g, 1e300), "
       "PoseGraph.node_count(g), PoseGraph.node_at(g, 3), PoseGraph.node_at(g, 0) == a]",
       "[true, true, true, 1, 0, true]"},
      // A kind without an update only advances time and binds the node's pose.
      {"var g = PoseGraph.create(s)\nvar a = PoseNode.create(\"test: pose/none\")\nPoseGraph.node_add(g, a)\n"
       "PoseGraph.tick(g, 0.25)\nPoseGraph.tick(g, 0.5)\n[PoseGraph.get_time(g), Pose.get_bone_pos(PoseNode.pose(a), \"arm\")]",
       "[0.75, [1, 1, 0]]"},
      // An index that is no number, negative or a fraction below 0 names no node; 1.5 names node 1.
      {"var g = PoseGraph.create(s)\nvar a = PoseNode.create(\"test: pose/none\")\nvar b = PoseNode.create(\"test: pose/none\")\n"
       "PoseGraph.node_add(g, a)\nPoseGraph.node_add(g, b)\n"
       "for (i in [\"0\", null, -0.5, -1/0, 0/0]) PoseGraph.node_remove(g, i)\n"
       "[PoseGraph.node_count(g), PoseGraph.node_at(g, \"0\"), PoseGraph.node_at(g, null), PoseGraph.node_at(g, -0.5), "
       "PoseGraph.node_at(g, 1.5) == b]",
       "[2, 0, 0, 0, true]"},
      // A node's parameter block: its own for a kind with a block type, 0 without.
      {"var a = PoseNode.create(\"test: pose/params\")\nvar b = PoseNode.create(\"test: pose/params\")\n"
       "var c = PoseNode.create(\"test: pose/none\")\n"
       "[PoseNode.block(a) is Num && PoseNode.block(a) != 0, PoseNode.block(a) != PoseNode.block(b), PoseNode.block(c)]",
       "[true, true, 0]"},
      {"PoseGraph.create(0)", "<error: invalid skeleton for pose graph!>"},
      // A dead graph is named before the node is read.
      {"PoseGraph.node_add(99, 77)", "<error: invalid pose graph!>"},
      {"PoseGraph.node_index(99, 77)", "<error: invalid pose graph!>"},
      {"PoseGraph.node_count(99)", "<error: invalid pose graph!>"},
      {"var g = PoseGraph.create(s)\nPoseGraph.node_add(g, 77)", "<error: invalid pose node!>"},
      {"PoseNode.block(77)", "<error: invalid pose node!>"},
      {"PoseNode.create(3)", "<error: node type must be a string.>"},
  };
  check_cases("script.skeletal", t, setup, cases, sizeof(cases) / sizeof(cases[0]));
}

// Skeletal handles are plain numbers: another kind's handle (an entity's) whose low bits name a
// live object is refused by every call taking that object and leaves it as it was. Each row gets
// fresh objects: c clip, s skeleton, k skin (of skeleton o), p pose moved off rest, q rest pose,
// g graph at time 0.5 holding node n; e* are the same with the entity tag added.
void other_kinds() {
  vr::test::SkeletalAssets assets;
  RenderScript t;
  if (!t.module_ok) return VORN_SKIP("script.skeletal", "another kind's handle", "the render module did not compile");
  vorn::skeletal::RawSkeleton raw;
  raw.joints.push_back({"root", -1, vr::test::xf(glm::vec3(0, 1, 0))});
  raw.joints.push_back({"arm", 0, vr::test::xf(glm::vec3(1, 0, 0))});
  const std::vector<u8> two = vr::test::skeleton_bytes(raw);
  raw.joints.pop_back();
  const vr::Skeleton one = assets.load(vr::kSkeletonAssetType, "test: skeleton/one", vr::test::skeleton_bytes(raw));
  vorn::skeletal::RawAnimation anim;
  anim.duration = 2.5f;
  anim.tracks.resize(2);
  anim.tracks[0].translations = {{0.0f, glm::vec3(0)}};
  anim.tracks[1].translations = {{0.0f, glm::vec3(0)}};
  vorn::skeletal::Animation built(vn::default_allocator());
  vorn::skeletal::build_animation(anim, built);
  vn::Array<u8> clip_bytes(vn::default_allocator());
  vorn::skeletal::write_animation(built, clip_bytes, vorn::skeletal::ByteOrder::little);

  struct Row {
    const char* call;
    const char* error;  // "null" for a call that answers false instead
  };
  const Row rows[] = {
      {"Clip.destroy(ec)", "invalid clip!"},
      {"Clip.get_duration(ec)", "invalid clip!"},
      {"Clip.valid(ec)", "null"},
      {"Skeleton.destroy(es)", "invalid skeleton!"},
      {"Skeleton.valid(es)", "null"},
      {"Skin.create(es)", "invalid skeleton!"},
      {"Skin.set_source_skeleton(k, es)", "invalid skeleton!"},
      {"Skin.destroy(ek)", "invalid skin!"},
      {"Skin.valid(ek)", "null"},
      {"Skin.source_skeleton(ek)", "invalid skin!"},
      {"Skin.set_source_skeleton(ek, s)", "invalid skin!"},
      {"Skin.element_count(ek)", "invalid skin!"},
      {"Skin.add_element(ek, 4)", "invalid skin!"},
      {"Pose.create(es)", "invalid skeleton!"},
      {"Pose.destroy(ep)", "invalid pose!"},
      {"Pose.valid(ep)", "null"},
      {"Pose.reset(ep)", "invalid pose!"},
      {"Pose.copy(q, ep)", "invalid pose!"},
      {"Pose.copy(ep, q)", "invalid pose!"},
      {"Pose.get_bone_pos(ep, \"arm\")", "invalid pose!"},
      {"Pose.get_bone_pos_joint(ep, \"arm\")", "invalid pose!"},
      {"Pose.get_bone_right(ep, \"arm\")", "invalid pose!"},
      {"Pose.get_bone_up(ep, \"arm\")", "invalid pose!"},
      {"Pose.get_bone_forward(ep, \"arm\")", "invalid pose!"},
      {"Pose.get_bone_rotation(ep, \"arm\")", "invalid pose!"},
      {"Pose.get_bone_euler(ep, \"arm\")", "invalid pose!"},
      {"PoseGraph.create(es)", "invalid skeleton for pose graph!"},
      {"PoseGraph.destroy(eg)", "invalid pose graph!"},
      {"PoseGraph.valid(eg)", "null"},
      {"PoseGraph.pose(eg)", "invalid pose graph!"},
      {"PoseGraph.tick(eg, 1)", "invalid pose graph!"},
      {"PoseGraph.set_time(eg, 2)", "invalid pose graph!"},
      {"PoseGraph.get_time(eg)", "invalid pose graph!"},
      {"PoseGraph.node_add(eg, n)", "invalid pose graph!"},
      {"PoseGraph.node_remove(eg, 0)", "invalid pose graph!"},
      {"PoseGraph.node_at(eg, 0)", "invalid pose graph!"},
      {"PoseGraph.node_index(eg, n)", "invalid pose graph!"},
      {"PoseGraph.node_count(eg)", "invalid pose graph!"},
      {"PoseGraph.node_add(g, en)", "invalid pose node!"},
      {"PoseGraph.node_index(g, en)", "invalid pose node!"},
      {"PoseNode.destroy(en)", "invalid pose node!"},
      {"PoseNode.valid(en)", "null"},
      {"PoseNode.pose(en)", "invalid pose node!"},
      {"PoseNode.block(en)", "invalid pose node!"},
  };
  const std::string other = std::to_string((u64)vorn::core::Tag::entity << 32);
  const std::string state =
      "[Clip.valid(c), Clip.get_duration(c), Skeleton.valid(s), Skin.valid(k), Skin.element_count(k), "
      "Skin.source_skeleton(k) == o, Pose.valid(p), Pose.get_bone_pos(p, \"arm\"), Pose.get_bone_pos(q, \"arm\"), "
      "PoseGraph.valid(g), PoseGraph.node_count(g), PoseGraph.get_time(g), PoseNode.valid(n), "
      "PoseGraph.pose(g) == PoseNode.pose(n)]";
  const std::string kept = "true, 2.5, true, true, 1, true, true, [7, 7, 7], [1, 1, 0], true, 1, 0.5, true, true]";
  for (const Row& row : rows) {
    const vr::Skeleton skel = vr::skeleton_add_from_archive(two.data(), two.size());
    const vr::Clip clip = vr::clip_add_from_archive(clip_bytes.items, clip_bytes.count, 0);
    const std::string s = std::to_string(skel), c = std::to_string(clip), o = std::to_string(one);
    const std::vector<u64> made = list_numbers(t.eval(
        std::string(kSkeletalImports) + "var k = Skin.create(" + o + ")\nSkin.add_element(k, 4)\nvar p = Pose.create(" + s +
        ")\nvar q = Pose.create(" + s + ")\nvar g = PoseGraph.create(" + s +
        ")\nvar n = PoseNode.create(\"test: pose/none\")\nPoseGraph.node_add(g, n)\nPoseGraph.set_time(g, 0.5)\n[k, p, q, g, n]"));
    if (made.size() != 5 || !skel || !clip) {
      EXPECT(std::string(row.call) + ": the row's objects were made", false);
      continue;
    }
    if (vr::PoseData* moved = vr::pose_edit((vr::Pose)made[1]))
      for (u64 j = 0; j < moved->models.count; ++j) moved->models.items[j][3] = glm::vec4(7, 7, 7, 1);
    std::string lines = std::string(kSkeletalImports) + "var o = " + o + "\nvar T = " + other + "\n";
    const char* names[] = {"c", "s", "k", "p", "q", "g", "n"};
    const u64 handles[] = {clip, skel, made[0], made[1], made[2], made[3], made[4]};
    for (int i = 0; i < 7; ++i)
      lines += std::string("var ") + names[i] + " = " + std::to_string(handles[i]) + "\nvar e" + names[i] + " = " +
               names[i] + " + T\n";
    const std::string got =
        t.eval(lines + "var f = Fiber.new { " + row.call + " }\nvar v = f.try()\n[f.error, v == true] + " + state);
    EXPECT(std::string(row.call) + " with an entity handle is refused and changes nothing (got " + got + ")",
           got == std::string("[") + row.error + ", false, " + kept);
    vr::pose_graph_destroy((vr::PoseGraph)made[3]);
    vr::pose_node_destroy((vr::PoseNode)made[4]);
    for (int i = 1; i < 3; ++i) vr::pose_destroy((vr::Pose)made[i]);
    vr::skin_destroy((vr::Skin)made[0]);
    vr::clip_destroy(clip);
    vr::skeleton_destroy(skel);
  }
}

}  // namespace

static void register_script_skeletal() {
  vorn::test::register_test("script.skeletal", "the skeletal classes", classes);
  vorn::test::register_test("script.skeletal", "another kind's handle", other_kinds);
}
VORN_TEST_REGISTRAR(register_script_skeletal);

}}  // namespace VORN_UNIT
