// Suite "plugin.tables", the forwarding rows of the skeletal tables: "render_pose",
// "render_skin", "render_pose_graph", "render_pose_node" and "render_skeleton" on the null
// device. Each slot, taken from the table a plugin requests, is called with arguments of
// distinct values and what it answers or changes is compared with the engine's own function
// called the same way; one row per slot. The bone queries read a joint whose position, local
// translation, axes and angles all differ, so a neighbouring query shows.

#include <cmath>
#include <cstring>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/quaternion.hpp>

#include "core/runtime/plugin/vorn.plugin.h"
#include "core/runtime/plugin/vorn.plugin.tests.h"
#include "core/runtime/render/vorn.render.skeleton.h"
#include "core/runtime/render/vorn.render.skeleton.testing.h"
#include "core/runtime/render/vorn.render.tests.h"
#include "core/runtime/test/vorn.test.h"
#include "core/runtime/test/vorn.test.support.h"

namespace vorn::plugin::forward_pose_test {

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("plugin.tables");

namespace rd = vorn::render;
using plugin::testing::requested;
using plugin::testing::Slot;
using rd::test::sk_id;
using rd::test::xf;

bool near(vnFloat3 a, glm::vec3 b) {
  return std::fabs(a.x - b.x) <= 1e-5f && std::fabs(a.y - b.y) <= 1e-5f && std::fabs(a.z - b.z) <= 1e-5f;
}
bool far_from_zero(glm::vec3 v) { return glm::length(v) > 0.1f; }

// A root off the origin and turned, an arm below it turned about a slanted axis, a hand below
// the arm: the arm's every bone answer is distinct and none is a default.
skeletal::RawSkeleton slanted_arm() {
  skeletal::RawSkeleton raw;
  raw.joints = {{"root", -1, xf({0.5f, -0.25f, 0.75f}, glm::angleAxis(0.4f, glm::vec3(0, 1, 0)))},
                {"arm", 0, xf({1.2f, 0.3f, -0.7f}, glm::angleAxis(0.6f, glm::normalize(glm::vec3(1, 2, 3))))},
                {"hand", 1, xf({0.0f, 0.9f, 0.2f})}};
  return raw;
}

// The null renderer, a private asset registry holding two skeletons, and the tables.
struct Rig : rd::test::SkeletalAssets {
  rd::test::NullRenderer fx;
  rd::Skeleton arm = load(rd::kSkeletonAssetType, "test: skeleton/plugin_arm", rd::test::skeleton_bytes(slanted_arm()));
  rd::Skeleton other = 0;
  const vnRenderPoseTable* po = requested<vnRenderPoseTable>(VN_RENDER_POSE_ID);
  const vnRenderSkinTable* sn = requested<vnRenderSkinTable>(VN_RENDER_SKIN_ID);
  const vnRenderPoseGraphTable* gr = requested<vnRenderPoseGraphTable>(VN_RENDER_POSE_GRAPH_ID);
  const vnRenderPoseNodeTable* no = requested<vnRenderPoseNodeTable>(VN_RENDER_POSE_NODE_ID);
  const vnRenderSkeletonTable* sk = requested<vnRenderSkeletonTable>(VN_RENDER_SKELETON_ID);
  Rig() {
    skeletal::RawSkeleton two;
    two.joints = {{"a", -1, xf({1, 2, 3})}, {"b", 0, xf({0, 1, 0})}};
    other = load(rd::kSkeletonAssetType, "test: skeleton/plugin_two", rd::test::skeleton_bytes(two));
  }
  // A pose bound to the arm skeleton with the root moved off its rest place.
  rd::Pose moved_pose() {
    const rd::Pose p = rd::pose_create();
    rd::pose_set_skeleton(p, arm);
    skeletal::SoaTransform locals = rd::pose_data(p)->locals[0];
    locals.translation.x[0] = 4.0f;
    locals.translation.z[0] = -3.0f;
    rd::pose_set_locals(p, &locals, 1);
    return p;
  }
};
Rig* g_rig = nullptr;

ID32 kArmBone() { return sk_id("arm"); }

// A bone query: the table's answer for the arm of a moved pose is the engine's, and not zero.
#define BONE3(slot, fn)                                                          \
  {#slot, [] {                                                                   \
     const rd::Pose p = g_rig->moved_pose();                                     \
     const vnFloat3 got = g_rig->po->slot(p, kArmBone());                        \
     const glm::vec3 want = fn(p, kArmBone());                                   \
     rd::pose_destroy(p);                                                        \
     return near(got, want) && far_from_zero(want);                              \
   }}

void pose_rows() {
  Rig r;
  g_rig = &r;
  const Slot rows[] = {
      {"render_pose_create",
       [] {
         const vnHandle32 p = g_rig->po->render_pose_create();
         const rd::PoseData* d = rd::pose_data(p);
         const bool ok = p != 0 && rd::pose_valid(p) && d && d->skeleton == 0 && d->models.count == 0;
         rd::pose_destroy(p);
         return ok;
       }},
      {"render_pose_destroy",
       [] {
         const rd::Pose a = rd::pose_create(), b = rd::pose_create();
         g_rig->po->render_pose_destroy(b);
         const bool ok = !rd::pose_valid(b) && rd::pose_valid(a);
         rd::pose_destroy(a);
         return ok;
       }},
      {"render_pose_valid",
       [] {
         const rd::Pose p = rd::pose_create();
         const bool live = g_rig->po->render_pose_valid(p) && rd::pose_valid(p);
         rd::pose_destroy(p);
         return live && g_rig->po->render_pose_valid(p) == rd::pose_valid(p);
       }},
      {"render_pose_reset",
       [] {
         const rd::Pose p = g_rig->moved_pose(), q = g_rig->moved_pose();
         g_rig->po->render_pose_reset(p);
         rd::pose_reset(q);
         const glm::vec3 hand = rd::pose_get_bone_pos(p, sk_id("hand"));
         const rd::Pose rest = rd::pose_create();
         rd::pose_set_skeleton(rest, g_rig->arm);
         const bool ok = glm::length(hand - rd::pose_get_bone_pos(q, sk_id("hand"))) <= 1e-5f &&
                         glm::length(hand - rd::pose_get_bone_pos(rest, sk_id("hand"))) <= 1e-5f &&
                         rd::pose_data(p)->locals[0].translation.x[0] != 4.0f;
         for (rd::Pose x : {p, q, rest}) rd::pose_destroy(x);
         return ok;
       }},
      {"render_pose_set_skeleton",
       [] {
         const rd::Pose p = rd::pose_create(), q = rd::pose_create();
         g_rig->po->render_pose_set_skeleton(p, g_rig->other);
         rd::pose_set_skeleton(q, g_rig->other);
         const bool ok = rd::pose_data(p)->skeleton == g_rig->other && rd::pose_data(p)->models.count == 2 &&
                         rd::pose_data(q)->models.count == 2 &&
                         memcmp(rd::pose_data(p)->models.items, rd::pose_data(q)->models.items, 2 * sizeof(glm::mat4)) == 0;
         rd::pose_destroy(p);
         rd::pose_destroy(q);
         return ok;
       }},
      {"render_pose_copy (dest first)",
       [] {
         const rd::Pose source = g_rig->moved_pose(), dest = rd::pose_create();
         rd::pose_set_skeleton(dest, g_rig->arm);
         g_rig->po->render_pose_copy(dest, source);
         const bool ok = glm::length(rd::pose_get_bone_pos(dest, sk_id("hand")) - rd::pose_get_bone_pos(source, sk_id("hand"))) <= 1e-5f &&
                         rd::pose_data(dest)->locals[0].translation.x[0] == 4.0f &&
                         rd::pose_data(source)->locals[0].translation.x[0] == 4.0f;
         rd::pose_destroy(source);
         rd::pose_destroy(dest);
         return ok;
       }},
      BONE3(render_pose_get_bone_pos, rd::pose_get_bone_pos),
      BONE3(render_pose_get_bone_up, rd::pose_get_bone_up),
      BONE3(render_pose_get_bone_forward, rd::pose_get_bone_forward),
      BONE3(render_pose_get_bone_right, rd::pose_get_bone_right),
      BONE3(render_pose_get_bone_pos_joint, rd::pose_get_bone_pos_joint),
      BONE3(render_pose_get_bone_euler, rd::pose_get_bone_euler),
      {"render_pose_get_bone_rotation (x, y, z, w)",
       [] {
         const rd::Pose p = g_rig->moved_pose();
         const vnFloat4 got = g_rig->po->render_pose_get_bone_rotation(p, kArmBone());
         const glm::quat want = rd::pose_get_bone_rotation(p, kArmBone());
         rd::pose_destroy(p);
         return std::fabs(got.x - want.x) <= 1e-5f && std::fabs(got.y - want.y) <= 1e-5f &&
                std::fabs(got.z - want.z) <= 1e-5f && std::fabs(got.w - want.w) <= 1e-5f && want.w < 0.999f;
       }},
  };
  plugin::testing::check_rows("render_pose", rows);
  g_rig = nullptr;
}

#undef BONE3

// Two skins' elements are the same (influences, bones by slot, inverse binds).
bool same_skin(rd::Skin a, rd::Skin b) {
  const rd::SkinData *x = rd::skin_data(a), *y = rd::skin_data(b);
  if (!x || !y || x->elements.count != y->elements.count) return false;
  for (u64 i = 0; i < x->elements.count; ++i) {
    const rd::SkinElement *p = x->elements[i], *q = y->elements[i];
    if (p->influences != q->influences || p->joints.count != q->joints.count) return false;
    for (u64 j = 0; j < p->joints.count; ++j)
      if (p->joints[j].bone != q->joints[j].bone || p->joints[j].inverse_bind != q->joints[j].inverse_bind) return false;
  }
  return true;
}

void skin_rows() {
  Rig r;
  g_rig = &r;
  const Slot rows[] = {
      {"render_skin_create",
       [] {
         const vnHandle32 s = g_rig->sn->render_skin_create(7);
         const bool ok = rd::skin_valid(s) && rd::skin_get_source_skeleton(s) == 7 && rd::skin_element_count(s) == 0;
         rd::skin_destroy(s);
         return ok;
       }},
      {"render_skin_valid",
       [] {
         const rd::Skin s = rd::skin_create(3);
         const bool live = g_rig->sn->render_skin_valid(s) && rd::skin_valid(s);
         rd::skin_destroy(s);
         return live && g_rig->sn->render_skin_valid(s) == rd::skin_valid(s);
       }},
      {"render_skin_destroy",
       [] {
         const rd::Skin a = rd::skin_create(3), b = rd::skin_create(4);
         g_rig->sn->render_skin_destroy(b);
         const bool ok = !rd::skin_valid(b) && rd::skin_valid(a);
         rd::skin_destroy(a);
         return ok;
       }},
      {"render_skin_set_source_skeleton",
       [] {
         const rd::Skin s = rd::skin_create(3);
         g_rig->sn->render_skin_set_source_skeleton(s, 11);
         const bool ok = rd::skin_get_source_skeleton(s) == 11;
         rd::skin_destroy(s);
         return ok;
       }},
      {"render_skin_source_skeleton",
       [] {
         const rd::Skin s = rd::skin_create(3);
         rd::skin_set_source_skeleton(s, 13);
         const bool ok = g_rig->sn->render_skin_source_skeleton(s) == rd::skin_get_source_skeleton(s) &&
                         g_rig->sn->render_skin_source_skeleton(s) == 13;
         rd::skin_destroy(s);
         return ok;
       }},
      {"render_skin_element_count",
       [] {
         const rd::Skin s = rd::skin_create(3);
         rd::skin_add_element(s, 4);
         rd::skin_add_element(s, 2);
         const bool ok = g_rig->sn->render_skin_element_count(s) == rd::skin_element_count(s) &&
                         g_rig->sn->render_skin_element_count(s) == 2;
         rd::skin_destroy(s);
         return ok;
       }},
      {"render_skin_add_element",
       [] {
         const rd::Skin s = rd::skin_create(3), t = rd::skin_create(3);
         g_rig->sn->render_skin_add_element(s, 5);
         g_rig->sn->render_skin_add_element(s, 2);
         rd::skin_add_element(t, 5);
         rd::skin_add_element(t, 2);
         const bool ok = same_skin(s, t) && rd::skin_element_count(s) == 2 && rd::skin_data(s)->elements[0]->influences == 5;
         rd::skin_destroy(s);
         rd::skin_destroy(t);
         return ok;
       }},
      {"render_skin_set_element (element 1, joint 2)",
       [] {
         const rd::Skin s = rd::skin_create(3), t = rd::skin_create(3);
         for (rd::Skin x : {s, t})
           for (u32 n : {4u, 3u}) rd::skin_add_element(x, n);
         glm::mat4 bind = glm::translate(glm::mat4(1.0f), glm::vec3(1.5f, -2.5f, 3.5f));
         bind[0][1] = 0.25f;
         vnFloat4x4 m;
         memcpy(m.m, &bind[0][0], sizeof m.m);
         g_rig->sn->render_skin_set_element(s, 1, sk_id("wrist"), 2, m);
         rd::skin_set_joint(t, 1, sk_id("wrist"), 2, bind);
         const rd::SkinElement* e = rd::skin_data(s)->elements[1];
         const bool ok = same_skin(s, t) && e->joints.count == 3 && e->joints[2].bone == sk_id("wrist") &&
                         e->joints[2].inverse_bind == bind && rd::skin_data(s)->elements[0]->joints.count == 0;
         rd::skin_destroy(s);
         rd::skin_destroy(t);
         return ok;
       }},
  };
  plugin::testing::check_rows("render_skin", rows);
  g_rig = nullptr;
}

// A graph over the arm skeleton listing three nodes of a kind nothing defines.
struct Graph {
  rd::PoseGraph g = rd::pose_graph_create(g_rig->arm);
  rd::PoseNode a = rd::pose_node_create(sk_id("test: pose/plugin_rows")), b = rd::pose_node_create(sk_id("test: pose/plugin_rows")),
               c = rd::pose_node_create(sk_id("test: pose/plugin_rows"));
  Graph() {
    for (rd::PoseNode n : {a, b, c}) rd::pose_graph_node_add(g, n);
  }
  ~Graph() {
    for (rd::PoseNode n : {a, b, c}) rd::pose_node_destroy(n);
    rd::pose_graph_destroy(g);
  }
};

void graph_rows() {
  Rig r;
  g_rig = &r;
  const Slot rows[] = {
      {"render_pose_graph_valid",
       [] {
         const rd::PoseGraph g = rd::pose_graph_create(g_rig->arm);
         const bool live = g_rig->gr->render_pose_graph_valid(g) && rd::pose_graph_valid(g);
         rd::pose_graph_destroy(g);
         return live && g_rig->gr->render_pose_graph_valid(g) == rd::pose_graph_valid(g);
       }},
      {"render_pose_graph_pose",
       [] {
         Graph x;
         return g_rig->gr->render_pose_graph_pose(x.g) == rd::pose_graph_pose(x.g) && rd::pose_graph_pose(x.g) != 0;
       }},
      {"render_pose_graph_set_time",
       [] {
         Graph x;
         rd::pose_graph_tick(x.g, 0.5);
         g_rig->gr->render_pose_graph_set_time(x.g, 2.75);
         return rd::pose_graph_get_time(x.g) == 2.75;
       }},
      {"render_pose_graph_node_remove (index 1)",
       [] {
         Graph x, y;
         g_rig->gr->render_pose_graph_node_remove(x.g, 1);
         rd::pose_graph_node_remove(y.g, 1);
         return rd::pose_graph_node_count(x.g) == 2 && rd::pose_graph_node_at(x.g, 0) == x.a && rd::pose_graph_node_at(x.g, 1) == x.c &&
                rd::pose_graph_node_count(y.g) == 2 && rd::pose_graph_node_at(y.g, 1) == y.c;
       }},
      {"render_pose_graph_node_at (index 1 and 2)",
       [] {
         Graph x;
         return g_rig->gr->render_pose_graph_node_at(x.g, 1) == rd::pose_graph_node_at(x.g, 1) &&
                g_rig->gr->render_pose_graph_node_at(x.g, 1) == x.b && g_rig->gr->render_pose_graph_node_at(x.g, 2) == x.c;
       }},
      {"render_pose_graph_node_count",
       [] {
         Graph x;
         return g_rig->gr->render_pose_graph_node_count(x.g) == rd::pose_graph_node_count(x.g) &&
                g_rig->gr->render_pose_graph_node_count(x.g) == 3;
       }},
      {"render_pose_graph_node_index",
       [] {
         Graph x;
         return g_rig->gr->render_pose_graph_node_index(x.g, x.c) == rd::pose_graph_node_index(x.g, x.c) &&
                g_rig->gr->render_pose_graph_node_index(x.g, x.c) == 2 && g_rig->gr->render_pose_graph_node_index(x.g, x.b) == 1;
       }},
  };
  plugin::testing::check_rows("render_pose_graph", rows);
  g_rig = nullptr;
}

void node_and_skeleton_rows() {
  Rig r;
  g_rig = &r;
  // The pose-node kind with a parameter block the skeletal suite defines too.
  assets::testing::define_once("test: pose/params", "block = { fields = [ { name = \"weight\" type = \"number\" } ] }");
  const Slot nodes[] = {
      {"render_pose_node_destroy",
       [] {
         const rd::PoseNode a = rd::pose_node_create(sk_id("test: pose/plugin_rows")), b = rd::pose_node_create(sk_id("test: pose/plugin_rows"));
         const rd::Pose pose = rd::pose_node_pose(b);
         g_rig->no->render_pose_node_destroy(b);
         const bool ok = !rd::pose_node_valid(b) && !rd::pose_valid(pose) && rd::pose_node_valid(a);
         rd::pose_node_destroy(a);
         return ok;
       }},
      {"render_pose_node_pose",
       [] {
         const rd::PoseNode a = rd::pose_node_create(sk_id("test: pose/plugin_rows")), b = rd::pose_node_create(sk_id("test: pose/plugin_rows"));
         const bool ok = g_rig->no->render_pose_node_pose(b) == rd::pose_node_pose(b) && rd::pose_valid(rd::pose_node_pose(b)) &&
                         g_rig->no->render_pose_node_pose(b) != rd::pose_node_pose(a);
         rd::pose_node_destroy(a);
         rd::pose_node_destroy(b);
         return ok;
       }},
      {"render_pose_node_block",
       [] {
         const rd::PoseNode a = rd::pose_node_create(sk_id("test: pose/params")), b = rd::pose_node_create(sk_id("test: pose/params"));
         const vnBlockStruct got = g_rig->no->render_pose_node_block(b);
         const bool ok = got == rd::pose_node_block(b) && blocks::valid_block(got) && got != rd::pose_node_block(a) &&
                         blocks::valid_instance(got, blocks::get_instance(got, b));
         rd::pose_node_destroy(a);
         rd::pose_node_destroy(b);
         return ok;
       }},
  };
  plugin::testing::check_rows("render_pose_node", nodes);

  const Slot skeletons[] = {
      {"render_skeleton_valid",
       [] {
         const rd::Skeleton gone = g_rig->load(rd::kSkeletonAssetType, "test: skeleton/plugin_gone", rd::test::skeleton_bytes(slanted_arm()));
         const bool live = g_rig->sk->render_skeleton_valid(gone) && rd::skeleton_valid(gone);
         rd::skeleton_destroy(gone);
         return live && g_rig->sk->render_skeleton_valid(gone) == rd::skeleton_valid(gone) && g_rig->sk->render_skeleton_valid(g_rig->arm);
       }},
      {"render_skeleton_destroy",
       [] {
         const rd::Skeleton gone = g_rig->load(rd::kSkeletonAssetType, "test: skeleton/plugin_gone", rd::test::skeleton_bytes(slanted_arm()));
         g_rig->sk->render_skeleton_destroy(gone);
         return !rd::skeleton_valid(gone) && rd::skeleton_valid(g_rig->arm) && rd::skeleton_valid(g_rig->other);
       }},
  };
  plugin::testing::check_rows("render_skeleton", skeletons);
  g_rig = nullptr;
}

void _vorn_test_register_forward_pose() {
  using vorn::test::register_test;
  register_test("plugin.tables", "render_pose: each slot the pose's own change or bone answer", pose_rows);
  register_test("plugin.tables", "render_skin: each slot the skin's own change or answer", skin_rows);
  register_test("plugin.tables", "render_pose_graph: each slot the graph's own change or answer", graph_rows);
  register_test("plugin.tables", "render_pose_node and render_skeleton: each slot the engine's own", node_and_skeleton_rows);
}
VORN_TEST_REGISTRAR(_vorn_test_register_forward_pose);

}}  // namespace VORN_UNIT

}  // namespace vorn::plugin::forward_pose_test
