// Suite "script.skeletal": the `Clip`, `Skeleton`, `Skin`, `Pose`, `PoseGraph` and `PoseNode`
// classes of "vorn: render" run from scripts on a recording renderer, with a test-made skeleton
// and a node kind of the test's own.

#include <string>

#include "core/runtime/render/vorn.render.skeleton.testing.h"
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
      {"PoseGraph.create(0)", "<error: invalid skeleton for pose graph!>"},
      {"PoseGraph.node_count(99)", "<error: invalid pose graph!>"},
      {"var g = PoseGraph.create(s)\nPoseGraph.node_add(g, 77)", "<error: invalid pose node!>"},
      {"PoseNode.block(77)", "<error: invalid pose node!>"},
      {"PoseNode.create(3)", "<error: node type must be a string.>"},
  };
  check_cases("script.skeletal", t, setup, cases, sizeof(cases) / sizeof(cases[0]));
}

}  // namespace

static void register_script_skeletal() { vorn::test::register_test("script.skeletal", "the skeletal classes", classes); }
VORN_TEST_REGISTRAR(register_script_skeletal);

}}  // namespace VORN_UNIT
