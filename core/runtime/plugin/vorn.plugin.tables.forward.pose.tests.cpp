// Suite "plugin.tables", the forwarding rows of the skeletal tables: "render_pose",
// "render_skin", "render_pose_graph", "render_pose_node" and "render_skeleton" on the null
// device, "world_skeleton" and "world_skin" on the skin stage, "world_anim", "world_mesh" on the
// mesh stage, and the previews of "assets_mesh_content" on a skinned glTF rig. Each slot, taken from the table a plugin requests, is called with arguments of
// distinct values and what it answers or changes is compared with the engine's own function
// called the same way; one row per slot. The bone queries read a joint whose position, local
// translation, axes and angles all differ, so a neighbouring query shows.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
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
#include "core/runtime/world/mesh/vorn.world.skeleton.internal.h"
#include "core/runtime/assets/mesh_content/vorn.mesh_content.tests.h"
#include "core/runtime/core/vorn.set.h"
#include "core/runtime/core/vorn.settings.h"
#include "core/runtime/render/vorn.draw.testing.h"
#include "core/runtime/render/vorn.render.set.h"
#include "core/runtime/world/mesh/vorn.world.mesh.tests.h"
#include "core/runtime/world/mesh/vorn.world.skin.tests.h"
#include "core/runtime/world/vorn.camera.h"
#include "core/runtime/world/vorn.world.render.h"
#include "core/runtime/world/vorn.anim.plugin.h"
#include "core/runtime/world/vorn.anim.tests.h"
#include "core/runtime/world/vorn.world.tests.h"
#include "core/runtime/world/vorn.world.tick.h"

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
bool same_bone(vnFloat3 (*slot)(vnHandle32, vnID32), glm::vec3 (*fn)(rd::Pose, ID32)) {
  const rd::Pose p = g_rig->moved_pose();
  const vnFloat3 got = slot(p, kArmBone());
  const glm::vec3 want = fn(p, kArmBone());
  rd::pose_destroy(p);
  return near(got, want) && far_from_zero(want);
}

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
      {"render_pose_get_bone_pos", [] { return same_bone(g_rig->po->render_pose_get_bone_pos, rd::pose_get_bone_pos); }},
      {"render_pose_get_bone_up", [] { return same_bone(g_rig->po->render_pose_get_bone_up, rd::pose_get_bone_up); }},
      {"render_pose_get_bone_forward", [] { return same_bone(g_rig->po->render_pose_get_bone_forward, rd::pose_get_bone_forward); }},
      {"render_pose_get_bone_right", [] { return same_bone(g_rig->po->render_pose_get_bone_right, rd::pose_get_bone_right); }},
      {"render_pose_get_bone_pos_joint", [] { return same_bone(g_rig->po->render_pose_get_bone_pos_joint, rd::pose_get_bone_pos_joint); }},
      {"render_pose_get_bone_euler", [] { return same_bone(g_rig->po->render_pose_get_bone_euler, rd::pose_get_bone_euler); }},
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

// --- world_skeleton and world_skin --------------------------------------------------------------

namespace wo = vorn::world;
namespace wsk = vorn::world::skeleton;
namespace wsn = vorn::world::skin;
using wo::test_support::settle_world;

// The skin stage with the arm skeleton loaded; its entities carry the skeleton, mesh and skin
// modifiers, two drawn elements and a third geometry.
struct Stage {
  wo::skin_test::SkinStage st;
  rd::Skeleton skel = st.load(rd::kSkeletonAssetType, "test: skeleton/plugin_world_arm", rd::test::skeleton_bytes(slanted_arm()));
  const vnWorldSkeletonTable* sk = requested<vnWorldSkeletonTable>(VN_WORLD_SKELETON_ID);
  const vnWorldSkinTable* sn = requested<vnWorldSkinTable>(VN_WORLD_SKIN_ID);
  u32 made = 0;
  wo::Entity entity(u32 skin = 0) {
    const std::string name = "plugin rows " + std::to_string(++made);
    return st.entity(name.c_str(), skel, 0, 2, 3, skin);
  }
  wo::Entity bare() { return wo::entity::create_named(st.w, strings::add(("plugin bare " + std::to_string(++made)).c_str())); }
  // A pose of the arm skeleton with the root moved.
  rd::Pose moved_pose() {
    const rd::Pose p = rd::pose_create();
    rd::pose_set_skeleton(p, skel);
    skeletal::SoaTransform locals = rd::pose_data(p)->locals[0];
    locals.translation.y[0] = 2.5f;
    rd::pose_set_locals(p, &locals, 1);
    return p;
  }
};
Stage* g_stage = nullptr;

const wsk::EntitySkeleton* skeleton_record(wo::Entity e) { return wsk::internal::entity_record(e); }

u32 skeleton_hooks() {
  using wo::test_support::hook_count;
  return hook_count(wo::kHookPre, wsk::kModifier) + 10 * hook_count(wo::kHookTick, wsk::kModifier) +
         100 * hook_count(wo::kHookChanged, wsk::kModifier) + 1000 * hook_count(wo::kHookDetach, wsk::kModifier);
}

void world_skeleton_rows() {
  Stage stage;
  g_stage = &stage;
  const Slot rows[] = {
      {"world_skeleton_init (one more of each hook)",
       [] {
         const u32 before = skeleton_hooks();
         g_stage->sk->world_skeleton_init();
         const u32 table = skeleton_hooks();
         wsk::init();
         return table == before + 1111 && skeleton_hooks() == table + 1111;
       }},
      {"world_skeleton_create",
       [] {
         const wo::Entity a = g_stage->bare(), b = g_stage->bare();
         g_stage->sk->world_skeleton_create(a);
         wsk::create(b);
         settle_world(g_stage->st.w);
         return wsk::has(a) && wsk::has(b) && wsk::get_pose(a) != 0 && wsk::get_pose(a) != wsk::get_pose(b) &&
                wo::modifier::get_view(wsk::kModifier, a).valid && !wsk::has(g_stage->bare());
       }},
      {"world_skeleton_destroy",
       [] {
         const wo::Entity a = g_stage->entity(), b = g_stage->entity();
         const bool had = wsk::has(a);
         g_stage->sk->world_skeleton_destroy(a);
         return had && !wsk::has(a) && wsk::has(b);
       }},
      {"world_skeleton_draw",
       [] {
         const wo::Entity a = g_stage->entity(), b = g_stage->entity();
         wsk::set_draw(a, true);
         wsk::set_draw(b, true);
         const bool before = skeleton_record(a)->drawn;
         g_stage->sk->world_skeleton_draw(a);
         wsk::draw(b);
         return !before && skeleton_record(a)->drawn && skeleton_record(b)->drawn;
       }},
      {"world_skeleton_set_constraints",
       [] {
         const wo::Entity a = g_stage->entity();
         g_stage->sk->world_skeleton_set_constraints(a, 77);
         const bool ok = rd::pose_data(wsk::get_pose(a))->constraints == 77 && rd::skeleton_get_constraints(g_stage->skel) == 77;
         rd::skeleton_set_constraints(g_stage->skel, 0);
         return ok;
       }},
      {"world_skeleton_set_debug_draw (on, then off)",
       [] {
         const wo::Entity a = g_stage->entity(), b = g_stage->entity();
         g_stage->sk->world_skeleton_set_debug_draw(a, true);
         wsk::set_draw(b, true);
         const bool on = skeleton_record(a)->draw_skeleton && skeleton_record(b)->draw_skeleton;
         wsk::draw(a);
         const bool drew = skeleton_record(a)->drawn;
         g_stage->sk->world_skeleton_set_debug_draw(a, false);
         return on && drew && !skeleton_record(a)->draw_skeleton && !skeleton_record(a)->drawn && skeleton_record(b)->draw_skeleton;
       }},
      {"world_skeleton_set_pose",
       [] {
         const wo::Entity a = g_stage->entity();
         const rd::Pose p = g_stage->moved_pose();
         g_stage->sk->world_skeleton_set_pose(a, p);
         const rd::Pose own = wsk::get_pose(a);
         const bool ok = own != p && glm::length(rd::pose_get_bone_pos(own, sk_id("hand")) - rd::pose_get_bone_pos(p, sk_id("hand"))) <= 1e-5f &&
                         rd::pose_data(own)->locals[0].translation.y[0] == 2.5f && rd::pose_data(p)->locals[0].translation.y[0] == 2.5f;
         rd::pose_destroy(p);
         return ok;
       }},
  };
  plugin::testing::check_rows("world_skeleton", rows);
  g_stage = nullptr;
}

// What a skin tick wrote into the shared material: the bone count and the hand's matrix.
struct Written {
  i32 count;
  glm::mat4 hand;
  bool operator==(const Written& o) const { return count == o.count && hand == o.hand; }
};
Written after_tick(wo::Entity e, void (*tick)(wo::Entity)) {
  Stage& s = *g_stage;
  const rd::Geometry g = s.st.geometry(e, 0);
  rd::MaterialInput* count = rd::material::find_input(s.st.material, strings::add("skin.bone_count"));
  rd::MaterialInput* mats = rd::material::find_input(s.st.material, strings::add("skin.bone_mats"));
  const i32 none = -7;
  const glm::mat4 marker(9.0f);
  if (count && count->values) memcpy(count->values, &none, 4);
  if (mats && mats->values) memcpy(mats->values + 64, &marker, 64);
  tick(e);
  return Written{s.st.bone_count(g), s.st.bone(g, 1)};
}

// A skin of two elements binding the arm to slot 0 and the hand to slot 1.
rd::Skin arm_skin() {
  const rd::Skin s = rd::skin_create(0);
  const glm::mat4 bind = glm::translate(glm::mat4(1.0f), glm::vec3(0.5f, -1.0f, 0.25f));
  for (i32 i = 0; i < 2; ++i) {
    rd::skin_add_element(s, 4);
    rd::skin_set_joint(s, i, sk_id("arm"), 0, bind);
    rd::skin_set_joint(s, i, sk_id("hand"), 1, bind);
  }
  return s;
}

void world_skin_rows() {
  Stage stage;
  g_stage = &stage;
  const Slot rows[] = {
      {"world_skin_create",
       [] {
         const wo::Entity a = g_stage->bare(), b = g_stage->bare();
         g_stage->sn->world_skin_create(a);
         wsn::create(b);
         settle_world(g_stage->st.w);
         return wsn::has(a) && wsn::has(b) && !wsn::has(g_stage->bare());
       }},
      {"world_skin_destroy",
       [] {
         const wo::Entity a = g_stage->entity(), b = g_stage->entity();
         const bool had = wsn::has(a);
         g_stage->sn->world_skin_destroy(a);
         settle_world(g_stage->st.w);
         return had && !wsn::has(a) && wsn::has(b);
       }},
      {"world_skin_set_skin",
       [] {
         const rd::Skin first = arm_skin(), second = arm_skin();
         const wo::Entity a = g_stage->entity(first), b = g_stage->entity(first);
         g_stage->sn->world_skin_set_skin(a, second);
         const bool ok = wsn::get_skin(a) == second && wsn::get_skin(b) == first;
         wsn::set_skin(a, 0);
         wsn::set_skin(b, 0);
         rd::skin_destroy(first);
         rd::skin_destroy(second);
         return ok;
       }},
      {"world_skin_tick (a posed entity, not its twin at rest)",
       [] {
         const rd::Skin skin = arm_skin();
         const wo::Entity a = g_stage->entity(skin), b = g_stage->entity(skin);
         const rd::Pose p = g_stage->moved_pose();
         wsk::set_pose(a, p);
         rd::pose_destroy(p);
         const Written table = after_tick(a, [](wo::Entity e) { g_stage->sn->world_skin_tick(e); });
         const Written engine = after_tick(a, wsn::tick);
         const Written twin = after_tick(b, wsn::tick);
         wsn::set_skin(a, 0);
         wsn::set_skin(b, 0);
         rd::skin_destroy(skin);
         return table == engine && table.count == 3 && table.hand != glm::mat4(9.0f) && !(table == twin);
       }},
  };
  plugin::testing::check_rows("world_skin", rows);
  g_stage = nullptr;
}

// --- world_anim ----------------------------------------------------------------------------------

namespace wan = vorn::world::anim;

// The test track kind: every parse hands out a marker, resets and retargets are counted.
struct TrackSeen {
  int marker = 0;
  u32 resets = 0, key = 0;
  f32 value = 0.0f;
};
TrackSeen g_track;
const char* const kTrackKind = "test: plugin/pose_rows.anim_track";

void* track_parse(wo::WorldData&, blocks::BlockStruct, vn::Allocator*, wo::Entity, vn::Array<wan::AnimKey>&, f64) { return &g_track.marker; }
void track_reset(wo::WorldData&, wo::Entity, void*) { g_track.resets += 1; }
void track_destroy(wo::WorldData&, vn::Allocator*, wo::Entity, void*) {}
i32 track_retarget(wo::WorldData&, wo::Entity, void*, ID32 what, const void* value) {
  g_track.key = what;
  g_track.value = value ? *(const f32*)value : -1.0f;
  return 1;
}

std::string anim_fields(int end) {
  return std::string("tracks = [ { id = \"a\" kind = \"") + kTrackKind + "\" keys = [ { time = 0 value = 0 } { time = " +
         std::to_string(end) + " value = 1 } ] } ]";
}

// A world whose entities carry the anim modifier, two animation assets (2 s and 4 s) and the table.
struct AnimRig {
  wo::test_support::ScopedUniverse scope;
  assets::testing::ScopedRegistry registry;
  bool defined = (wo::anim_fixtures::define_anim_blocks(), true);
  wo::anim_fixtures::AnimAssets assets;
  ID32 walk = assets.add("test: plugin/walk.anim", anim_fields(2));
  ID32 run = assets.add("test: plugin/run.anim", anim_fields(4));
  const vnWorldAnimTable* t = requested<vnWorldAnimTable>(VN_WORLD_ANIM_ID);
  wo::World w = wo::create(strings::add("plugin.anim.rows"));
  AnimRig() {
    g_track = TrackSeen{};
    wan::register_track_type(strings::add(kTrackKind), track_parse, nullptr, track_reset, track_destroy, track_retarget);
  }
  ~AnimRig() {
    wo::destroy(w);
    wo::process_pending_destroys();
  }
  wo::Entity entity() {
    const wo::Entity e = wo::entity::create(w);
    plugin::world_anim_create(e);
    wo::do_tick(w, 0.0);
    return e;
  }
  vnAnimInterval interval(u32 h) const { return (vnAnimInterval)w | ((vnAnimInterval)h << 32); }
};
AnimRig* g_anim = nullptr;

std::vector<u32> listed(const vnRange& r) {
  std::vector<u32> out((const u32*)r.data, (const u32*)r.data + r.count);
  free(r.data);
  return out;
}

// The inline animation's track count.
i32 inline_tracks(wo::Entity e) {
  wo::ModifierView view = wo::modifier::get_view(core::id32(wan::kAnimModifier), e);
  if (!view.valid) return -1;
  const blocks::BlockStruct internal = blocks::field_value(view.data, view.instance, blocks::get_field_index(view.data, core::id32("internal"))).as.object;
  if (!blocks::valid_block(internal)) return -1;
  return blocks::field_array_count(internal, blocks::get_instance_at(internal, 0), blocks::get_field_index(internal, core::id32("tracks")));
}

void world_anim_rows() {
  AnimRig rig;
  g_anim = &rig;
  namespace pl = vorn::plugin;
  const Slot rows[] = {
      {"world_anim_interval_set_time",
       [] {
         AnimRig& r = *g_anim;
         const u32 a = pl::world_interval_create(r.w, 4.0f, 0.5f), b = pl::world_interval_create(r.w, 4.0f, 0.5f);
         wo::do_tick(r.w, 0.5);
         r.t->world_anim_interval_set_time(r.interval(a), 1.75f);
         pl::world_interval_set_time(r.w, b, 1.75f);
         const bool ok = pl::world_interval_get_now(r.w, a) == pl::world_interval_get_now(r.w, b) &&
                         pl::world_interval_get_now(r.w, a) == 1.75f && pl::world_interval_time(r.w, a) == pl::world_interval_time(r.w, b);
         pl::world_interval_destroy(r.w, a);
         pl::world_interval_destroy(r.w, b);
         return ok;
       }},
      {"world_anim_interval_get_now",
       [] {
         AnimRig& r = *g_anim;
         const u32 a = pl::world_interval_create(r.w, 4.0f, 0.5f), b = pl::world_interval_create(r.w, 3.0f, 2.0f);
         pl::world_interval_set_now(r.w, a, 1.25f);
         const bool ok = r.t->world_anim_interval_get_now(r.interval(a)) == pl::world_interval_get_now(r.w, a) &&
                         pl::world_interval_get_now(r.w, a) != pl::world_interval_get_now(r.w, b);
         pl::world_interval_destroy(r.w, a);
         pl::world_interval_destroy(r.w, b);
         return ok;
       }},
      {"world_anim_destroy",
       [] {
         const wo::Entity a = g_anim->entity(), b = g_anim->entity();
         g_anim->t->world_anim_destroy(a);
         return !pl::world_anim_has(a) && pl::world_anim_has(b);
       }},
      {"world_anim_play (asset, offset, blend)",
       [] {
         AnimRig& r = *g_anim;
         const wo::Entity a = r.entity(), b = r.entity();
         const vnAnim x = r.t->world_anim_play(a, r.run, 0.5f, 0.25);
         const u32 y = pl::world_anim_play(b, r.run, 0.5f, 0.25);
         return pl::world_anim_valid(a, x) && pl::world_anim_get_source_id(a, x) == r.run && pl::world_anim_get_duration(a, x) == 4.0f &&
                pl::world_anim_get_interval_time(a, x) == pl::world_anim_get_interval_time(b, y) && pl::world_anim_get_interval_time(a, x) != 0.0f;
       }},
      {"world_anim_play_only",
       [] {
         AnimRig& r = *g_anim;
         const wo::Entity a = r.entity(), b = r.entity();
         const u32 old_a = pl::world_anim_play(a, r.walk, 0.0f, -1.0), old_b = pl::world_anim_play(b, r.walk, 0.0f, -1.0);
         const vnAnim x = r.t->world_anim_play_only(a, r.run, 0.75f);
         const u32 y = pl::world_anim_play_only(b, r.run, 0.75f);
         return !pl::world_anim_valid(a, old_a) && !pl::world_anim_valid(b, old_b) && pl::world_anim_valid(a, x) &&
                pl::world_anim_get_source_id(a, x) == r.run && pl::world_anim_get_interval_time(a, x) == pl::world_anim_get_interval_time(b, y) &&
                pl::world_anim_get_interval_time(a, x) != 0.0f;
       }},
      {"world_anim_stop_all (with and without the reset)",
       [] {
         AnimRig& r = *g_anim;
         bool ok = true;
         for (bool reset : {true, false}) {
           const wo::Entity a = r.entity(), b = r.entity();
           const u32 x = pl::world_anim_play(a, r.walk, 0.0f, -1.0);
           pl::world_anim_play(a, r.run, 0.0f, -1.0);
           pl::world_anim_play(b, r.walk, 0.0f, -1.0);
           pl::world_anim_play(b, r.run, 0.0f, -1.0);
           const u32 r0 = g_track.resets;
           r.t->world_anim_stop_all(a, reset);
           const u32 table = g_track.resets - r0;
           pl::world_anim_stop_all(b, reset);
           const u32 engine = g_track.resets - r0 - table;
           ok = ok && table == engine && table == (reset ? 2u : 0u) && !pl::world_anim_valid(a, x) &&
                pl::world_anim_get_active(a, nullptr, 0) == 0;
         }
         return ok;
       }},
      {"world_anim_clear_active (stops with the reset)",
       [] {
         AnimRig& r = *g_anim;
         const wo::Entity a = r.entity();
         const u32 x = pl::world_anim_play(a, r.walk, 0.0f, -1.0);
         pl::world_anim_play(a, r.run, 0.0f, -1.0);
         const u32 r0 = g_track.resets;
         pl::world_anim_clear_active(a);
         return g_track.resets - r0 == 2u && !pl::world_anim_valid(a, x) && pl::world_anim_get_active(a, nullptr, 0) == 0;
       }},
      {"world_anim_has_track",
       [] {
         AnimRig& r = *g_anim;
         const wo::Entity a = r.entity();
         const u32 x = pl::world_anim_play(a, r.walk, 0.0f, -1.0);
         return r.t->world_anim_has_track(a, x, core::id32("a")) == pl::world_anim_has_track(a, x, core::id32("a")) &&
                r.t->world_anim_has_track(a, x, core::id32("a")) && !r.t->world_anim_has_track(a, x, core::id32("b")) &&
                !r.t->world_anim_has_track(a, x + 1, core::id32("a"));
       }},
      {"world_anim_track_set (track, key, value)",
       [] {
         AnimRig& r = *g_anim;
         const wo::Entity a = r.entity();
         const u32 x = pl::world_anim_play(a, r.walk, 0.0f, -1.0);
         const f32 value = 2.5f, other = 3.5f;
         g_track.key = 0;
         r.t->world_anim_track_set(a, x, core::id32("a"), core::id32("weight"), &value);
         const bool table = g_track.key == core::id32("weight") && g_track.value == 2.5f;
         pl::world_anim_track_set(a, x, core::id32("a"), core::id32("speed"), &other);
         const bool engine = g_track.key == core::id32("speed") && g_track.value == 3.5f;
         g_track.key = 0;
         r.t->world_anim_track_set(a, x, core::id32("b"), core::id32("weight"), &value);
         return table && engine && g_track.key == 0;
       }},
      {"world_anim_get_list_other",
       [] {
         AnimRig& r = *g_anim;
         const wo::Entity a = r.entity();
         const u32 list[2] = {r.run, r.walk};
         pl::world_anim_set_auto_play(a, list, 2);
         wo::do_tick(r.w, 0.1);
         pl::world_anim_play(a, r.walk, 0.0f, -1.0);
         vnRange out{nullptr, 0, 0, 4};
         r.t->world_anim_get_list_other(a, &out);
         const std::vector<u32> got = listed(out);
         u32 played[2] = {0, 0};
         const u32 n = pl::world_anim_get_auto_played(a, played, 2);
         return n == 2 && got == std::vector<u32>{played[0], played[1]} && pl::world_anim_get_source_id(a, got[0]) == r.run &&
                pl::world_anim_get_active(a, nullptr, 0) == 3;
       }},
      {"world_anim_get_source_id",
       [] {
         AnimRig& r = *g_anim;
         const wo::Entity a = r.entity();
         const u32 x = pl::world_anim_play(a, r.walk, 0.0f, -1.0), y = pl::world_anim_play(a, r.run, 0.0f, -1.0);
         return r.t->world_anim_get_source_id(a, y) == pl::world_anim_get_source_id(a, y) && r.t->world_anim_get_source_id(a, y) == r.run &&
                r.t->world_anim_get_source_id(a, x) == r.walk;
       }},
      {"world_anim_set_persist (on, then off)",
       [] {
         AnimRig& r = *g_anim;
         const wo::Entity a = r.entity();
         const u32 x = pl::world_anim_play(a, r.walk, 0.0f, -1.0), y = pl::world_anim_play(a, r.run, 0.0f, -1.0);
         r.t->world_anim_set_persist(a, y, true);
         const bool on = pl::world_anim_get_state(a, y) == 5 && pl::world_anim_get_state(a, x) == 1;
         r.t->world_anim_set_persist(a, y, false);
         return on && pl::world_anim_get_state(a, y) == 1;
       }},
      {"world_anim_get_start",
       [] {
         AnimRig& r = *g_anim;
         const wo::Entity a = r.entity();
         const u32 x = pl::world_anim_play(a, r.run, 0.0f, -1.0);
         pl::world_anim_set_start(a, x, 0.25f);
         pl::world_anim_set_end(a, x, 0.75f);
         return r.t->world_anim_get_start(a, x) == pl::world_anim_get_start(a, x) && r.t->world_anim_get_start(a, x) == 0.25f;
       }},
      {"world_anim_get_end",
       [] {
         AnimRig& r = *g_anim;
         const wo::Entity a = r.entity();
         const u32 x = pl::world_anim_play(a, r.run, 0.0f, -1.0);
         pl::world_anim_set_start(a, x, 0.25f);
         pl::world_anim_set_end(a, x, 0.75f);
         return r.t->world_anim_get_end(a, x) == pl::world_anim_get_end(a, x) && r.t->world_anim_get_end(a, x) == 0.75f;
       }},
      {"world_anim_tracks_clear",
       [] {
         AnimRig& r = *g_anim;
         const wo::Entity a = r.entity(), b = r.entity();
         for (wo::Entity e : {a, b})
           for (int i = 0; i < 2; ++i) pl::world_anim_tracks_add(e, strings::add(kTrackKind));
         const bool two = inline_tracks(a) == 2;
         r.t->world_anim_tracks_clear(a);
         return two && inline_tracks(a) == 0 && inline_tracks(b) == 2;
       }},
  };
  plugin::testing::check_rows("world_anim", rows);
  g_anim = nullptr;
}

// --- world_mesh ----------------------------------------------------------------------------------

namespace ms = vorn::world::mesh;

// The mesh stage, a mesh asset of three levels of two elements, and a 3D camera in front of it.
struct MeshRig {
  wo::mesh_testing::MeshStage st;
  vorn::draw::test::DebugDrawModule draw;
  ID32 three = st.mesh("test: mesh/plugin_rows", {"visual", "visual", "visual"}, 2);
  ID32 other = st.mesh("test: mesh/plugin_rows_one", {""}, 1);
  const vnWorldMeshTable* t = requested<vnWorldMeshTable>(VN_WORLD_MESH_ID);
  wo::Entity cam = 0;
  u32 made = 0;
  MeshRig() {
    wo::camera::define_block();
    cam = wo::entity::create_named(st.w, strings::add("plugin rows camera"));
    wo::camera::create(cam);
    wo::camera::set3D(cam, 60.0f, 1.0f, 0.1f, 5000.0f, ms::kKindApi);
    wo::camera::set_view(cam, glm::translate(glm::mat4(1.0f), glm::vec3(0.0f, 0.0f, -1.5f)));
  }
  wo::Entity entity() { return st.asset_entity(("plugin mesh " + std::to_string(++made)).c_str(), three, st.asset_a); }
  wo::Entity bare() { return wo::entity::create_named(st.w, strings::add(("plugin mesh bare " + std::to_string(++made)).c_str())); }
};
MeshRig* g_mesh = nullptr;

std::vector<u32> set_geometry_list(rd::RenderSet set) {
  vn::Array<rd::Geometry> out(vn::default_allocator());
  rd::set_get_geometry(set, out);
  return std::vector<u32>(out.items, out.items + out.count);
}
bool in_world_set(rd::Geometry g) {
  const std::vector<u32> all = set_geometry_list(wo::get_render_set(g_mesh->st.w));
  return std::find(all.begin(), all.end(), g) != all.end();
}

// The mesh row's fields as text, to compare what a write-back left there.
std::string mesh_row(wo::Entity e) {
  wo::ModifierView v = wo::modifier::get_view(ms::kModifier, e);
  if (!v.valid) return "<none>";
  std::string out;
  for (ID32 f : {ms::kFieldMesh, ms::kFieldOwnMaterials}) {
    const i32 i = blocks::get_field_index(v.data, f);
    const blocks::BlockFieldValue value = i >= 0 ? blocks::field_value(v.data, v.instance, i) : blocks::BlockFieldValue{};
    char bytes[sizeof value.as];
    memcpy(bytes, &value.as, sizeof bytes);
    out += std::string(bytes, sizeof bytes) + "|";
  }
  return out;
}

void world_mesh_rows() {
  MeshRig rig;
  g_mesh = &rig;
  const Slot rows[] = {
      {"world_mesh_create",
       [] {
         const wo::Entity a = g_mesh->bare(), b = g_mesh->bare();
         g_mesh->t->world_mesh_create(a);
         ms::create(b);
         g_mesh->st.settle();
         return ms::has(a) && ms::has(b) && !ms::has(g_mesh->bare());
       }},
      {"world_mesh_set_asset (written back and not)",
       [] {
         bool ok = true;
         std::string rows[2];
         for (bool back : {true, false}) {
           const wo::Entity a = g_mesh->entity(), b = g_mesh->entity();
           g_mesh->t->world_mesh_set_asset(a, g_mesh->other, back);
           ms::set_asset(b, g_mesh->other, back ? ms::kKindApi : ms::kKindBlock);
           g_mesh->st.settle();
           rows[back] = mesh_row(a);
           ok = ok && ms::get_source_id(a) == g_mesh->other && ms::level_get_count(a) == 1 && mesh_row(a) == mesh_row(b);
         }
         return ok && rows[0] != rows[1];
       }},
      {"world_mesh_set_asset_direct",
       [] {
         const wo::Entity a = g_mesh->entity(), b = g_mesh->entity();
         const u32 mesh = assets::get_handle(rd::kMeshAssetType, g_mesh->other);
         g_mesh->t->world_mesh_set_asset_direct(a, mesh);
         return mesh != 0 && ms::get_source(a) == mesh && ms::get_source(b) != mesh && ms::get_source(b) != 0;
       }},
      {"world_mesh_set_own_materials (own, written back and not)",
       [] {
         bool ok = true;
         std::string rows[2];
         for (bool back : {true, false}) {
           const wo::Entity a = g_mesh->entity(), b = g_mesh->entity();
           g_mesh->t->world_mesh_set_own_materials(a, true, back);
           ms::set_own_materials(b, true, back ? ms::kKindApi : ms::kKindBlock);
           g_mesh->st.settle();
           rows[back] = mesh_row(a);
           ok = ok && ms::find(a)->own_materials == ms::find(b)->own_materials && ms::find(a)->own_materials != 0 && mesh_row(a) == mesh_row(b);
         }
         return ok && rows[0] != rows[1];
       }},
      {"world_mesh_clear",
       [] {
         const wo::Entity a = g_mesh->entity(), b = g_mesh->entity();
         g_mesh->t->world_mesh_clear(a);
         ms::clear(b);
         return ms::level_get_count(a) == ms::level_get_count(b) && ms::level_get_count(b) != 3 && ms::has(a) && ms::has(b) &&
                ms::level_get_count(g_mesh->entity()) == 3;
       }},
      {"world_mesh_element_set_enabled (level 0, element 1)",
       [] {
         const wo::Entity a = g_mesh->entity();
         const rd::Geometry g01 = ms::get_geometry(a, 0, 1), g00 = ms::get_geometry(a, 0, 0);
         const bool shown = in_world_set(g01) && in_world_set(g00);
         g_mesh->t->world_mesh_element_set_enabled(a, 0, 1, false);
         const bool off = !in_world_set(g01) && in_world_set(g00);
         g_mesh->t->world_mesh_element_set_enabled(a, 0, 1, true);
         return shown && off && in_world_set(g01);
       }},
      {"world_mesh_get_screen_size (entity, camera)",
       [] {
         MeshRig& r = *g_mesh;
         const wo::Entity a = r.entity();
         ms::lod_for(r.st.w, r.cam, wo::get_render_set(r.st.w));
         const f32 size = ms::get_screen_size(a, r.cam);
         return r.t->world_mesh_get_screen_size(a, r.cam) == size && size > 0.0f && r.t->world_mesh_get_screen_size(r.cam, a) == 0.0f;
       }},
      {"world_mesh_set_lod_option",
       [] {
         const wo::Entity a = g_mesh->entity(), b = g_mesh->entity();
         g_mesh->t->world_mesh_set_lod_option(a, strings::add("plugin.fade"));
         return ms::find(a)->fade_input == strings::add("plugin.fade") && ms::find(b)->fade_input != strings::add("plugin.fade");
       }},
      {"world_mesh_get_lod_transition (camera, entity)",
       [] {
         MeshRig& r = *g_mesh;
         const wo::Entity a = r.entity();
         wo::mesh_testing::set_fade_thresholds(r.st.w, a, 3, 1000.0f);  // never ends within the case
         wo::mesh_testing::small_frame_delta();
         const rd::RenderSet source = wo::get_render_set(r.st.w);
         ms::lod_for(r.st.w, r.cam, source);
         wo::camera::set_view(r.cam, glm::translate(glm::mat4(1.0f), glm::vec3(0.0f, 0.0f, -1000.0f)));
         ms::lod_for(r.st.w, r.cam, source);
         const ms::LodTransition want = ms::get_lod_transition(r.cam, a), own = ms::get_transition(a);
         const vnFloat3 got = r.t->world_mesh_get_lod_transition(r.cam, a);
         wo::camera::set_view(r.cam, glm::translate(glm::mat4(1.0f), glm::vec3(0.0f, 0.0f, -1.5f)));
         ms::destroy(a);  // its fade would move with the clock under the next rows
         r.st.settle();
         return got.x == (f32)want.from && got.y == (f32)want.to && got.z == want.t &&
                (want.from != own.from || want.to != own.to || want.t != own.t);
       }},
      {"world_mesh_get_lod_transition of an entity without a mesh, or of none, answers no fade",
       [] {
         MeshRig& r = *g_mesh;
         const wo::Entity plain = r.bare();
         bool none = true;
         for (const wo::Entity e : {plain, (wo::Entity)0}) {
           const vnFloat3 got = r.t->world_mesh_get_lod_transition(r.cam, e);
           none = none && got.x == -1.0f && got.y == -1.0f && got.z == 0.0f;
         }
         return none;
       }},
      {"world_mesh_lod_for (world, camera, set)",
       [] {
         MeshRig& r = *g_mesh;
         const wo::Entity a = r.entity();
         const rd::RenderSet source = wo::get_render_set(r.st.w);
         const rd::RenderSet got = r.t->world_mesh_lod_for(r.st.w, r.cam, source);
         const std::vector<u32> table = set_geometry_list(got);
         const rd::RenderSet engine = ms::lod_for(r.st.w, r.cam, source);
         const std::vector<u32> mine = table;
         return got != 0 && got != source && !rd::valid_set(got) && rd::valid_set(engine) && table == set_geometry_list(engine) &&
                std::find(mine.begin(), mine.end(), ms::get_geometry(a, 0, 0)) != mine.end();
       }},
      {"world_mesh_set_geometry (level 1, element 0)",
       [] {
         MeshRig& r = *g_mesh;
         const wo::Entity a = r.entity();
         const rd::Geometry g = rd::geometry::create(rd::PrimitiveType::triangles, r.st.mat_a, 3);
         const rd::Geometry before01 = ms::get_geometry(a, 0, 1);
         r.t->world_mesh_set_geometry(a, 1, 0, g);
         const bool ok = ms::get_geometry(a, 1, 0) == g && ms::get_geometry(a, 0, 1) == before01;
         ms::clear(a);
         rd::geometry::destroy(g);
         return ok;
       }},
      {"world_mesh_tick (the auto grid drawn while its setting is on)",
       [] {
         MeshRig& r = *g_mesh;
         const ID32 key = ms::kSettingDebugAutoGrid;
         const bool was_set = settings::get_type(key) != 0, was = settings::get_bool(key, false);
         settings::set_bool(key, true, false);
         r.t->world_mesh_tick(r.st.w);
         const bool drawn = r.st.meshes().debug_draw != 0;
         settings::set_bool(key, false, false);
         r.t->world_mesh_tick(r.st.w);
         const bool gone = r.st.meshes().debug_draw == 0;
         if (was_set) settings::set_bool(key, was, false);
         else settings::remove(key);
         return drawn && gone;
       }},
  };
  plugin::testing::check_rows("world_mesh", rows);
  g_mesh = nullptr;
}

// --- assets_mesh_content previews ---------------------------------------------------------------

namespace mc = vorn::assets::mesh_content;

// A record of the skinned glTF rig (a quad on hips and spine, one animation) on the geometry
// fixture, with the whole-scene level's settings row.
struct ContentRig {
  rd::test::GeoFixture fx;
  vorn::test::TempDir tmp;
  mc::testing::Settings settings;
  vorn::assets::MeshContent c = mc::create(mc::testing::write_rig(tmp.path).c_str());
  const vnAssetsMeshContentTable* t = requested<vnAssetsMeshContentTable>(VN_ASSETS_MESH_CONTENT_ID);
  ~ContentRig() { mc::destroy(c); }
};
ContentRig* g_content = nullptr;

// The geometries of a preview set, destroyed with the set; their materials in order.
std::vector<u32> take_set(u32 s) {
  std::vector<u32> materials;
  for (u32 i = 0; i < set::count(s); ++i) {
    const rd::Geometry g = set::at(s, (i32)i);
    materials.push_back(rd::geometry::get_material(g));
    rd::geometry::destroy(g);
  }
  set::destroy(s);
  return materials;
}

void mesh_content_rows() {
  if (!mc::testing::schema_ready("plugin.tables", "assets_mesh_content: the preview slots")) return;
  ContentRig rig;
  g_content = &rig;
  const Slot rows[] = {
      {"assets_mesh_content_build_preview_geometries (settings, level, material)",
       [] {
         ContentRig& r = *g_content;
         const std::vector<u32> table = take_set(r.t->assets_mesh_content_build_preview_geometries(r.c, r.settings.block, 0, r.fx.inst));
         const std::vector<u32> built = take_set(mc::build_preview_geometries(r.c, r.settings.block, 0, r.fx.inst));
         vorn::test::LogCapture quiet;
         const u32 past = r.t->assets_mesh_content_build_preview_geometries(r.c, r.settings.block, 1, r.fx.inst);
         const bool none = set::valid(past) && set::count(past) == 0;
         take_set(past);
         return table == built && table == std::vector<u32>{r.fx.inst} && none;
       }},
      {"assets_mesh_content_build_skeleton_preview (root)",
       [] {
         ContentRig& r = *g_content;
         const u32 table = r.t->assets_mesh_content_build_skeleton_preview(r.c, 0), built = mc::build_skeleton_preview(r.c, 0);
         const skeletal::Skeleton *a = rd::skeleton_get(table), *b = rd::skeleton_get(built);
         vorn::test::LogCapture quiet;
         const bool ok = table != built && a && b && a->joint_count() == 2 && b->joint_count() == 2 &&
                         std::string(a->name(1)) == b->name(1) && r.t->assets_mesh_content_build_skeleton_preview(r.c, 1) == 0;
         rd::skeleton_destroy(table);
         rd::skeleton_destroy(built);
         return ok;
       }},
      {"assets_mesh_content_build_clip_preview (clip, target)",
       [] {
         ContentRig& r = *g_content;
         const u32 skeleton = mc::build_skeleton_preview(r.c, 0), other = mc::build_skeleton_preview(r.c, 0);
         const u32 table = r.t->assets_mesh_content_build_clip_preview(r.c, 0, other), built = mc::build_clip_preview(r.c, 0, other);
         const rd::ClipData *a = rd::clip_data(table), *b = rd::clip_data(built);
         vorn::test::LogCapture quiet;
         const bool ok = a && b && a->skeleton == other && b->skeleton == other && a->handle == table &&
                         a->animation->track_count() == b->animation->track_count() &&
                         r.t->assets_mesh_content_build_clip_preview(r.c, 1, other) == 0;
         for (u32 clip : {table, built})
           if (clip) rd::clip_destroy(clip);
         rd::skeleton_destroy(skeleton);
         rd::skeleton_destroy(other);
         return ok;
       }},
      {"assets_mesh_content_build_skin_preview (source skeleton)",
       [] {
         ContentRig& r = *g_content;
         take_set(mc::build_preview_geometries(r.c, r.settings.block, 0, r.fx.plain));
         const u32 table = r.t->assets_mesh_content_build_skin_preview(r.c, 7), built = mc::build_skin_preview(r.c, 7);
         const bool ok = table && built && table != built && rd::skin_get_source_skeleton(table) == 7 &&
                         rd::skin_element_count(table) == rd::skin_element_count(built) && rd::skin_element_count(table) > 0;
         for (u32 skin : {table, built})
           if (skin) rd::skin_destroy(skin);
         return ok;
       }},
  };
  plugin::testing::check_rows("assets_mesh_content", rows);
  g_content = nullptr;
}

void _vorn_test_register_forward_pose() {
  using vorn::test::register_test;
  register_test("plugin.tables", "render_pose: each slot the pose's own change or bone answer", pose_rows);
  register_test("plugin.tables", "render_skin: each slot the skin's own change or answer", skin_rows);
  register_test("plugin.tables", "render_pose_graph: each slot the graph's own change or answer", graph_rows);
  register_test("plugin.tables", "render_pose_node and render_skeleton: each slot the engine's own", node_and_skeleton_rows);
  register_test("plugin.tables", "world_skeleton: each slot the skeleton system's own change", world_skeleton_rows);
  register_test("plugin.tables", "world_skin: each slot the skin system's own change or tick", world_skin_rows);
  register_test("plugin.tables", "world_anim: each slot the animation system's own change or answer", world_anim_rows);
  register_test("plugin.tables", "world_mesh: each slot the mesh system's own change or answer", world_mesh_rows);
  register_test("plugin.tables", "assets_mesh_content: each preview slot the engine's own build", mesh_content_rows);
}
VORN_TEST_REGISTRAR(_vorn_test_register_forward_pose);

}}  // namespace VORN_UNIT

}  // namespace vorn::plugin::forward_pose_test
