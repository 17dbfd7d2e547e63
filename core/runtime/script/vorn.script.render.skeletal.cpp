// `Clip`, `Skeleton`, `Skin`, `Pose`, `PoseGraph` and `PoseNode` of "vorn: render": the render
// core's skeletal objects behind plain-number handles. Graph and node calls on dead handles abort
// the fiber; the other classes answer 0, false or zeros. Another kind's handle aborts every call
// but valid(_), which answers false. Indices are checked against the count before the render
// core sees them.

#include <glm/gtc/quaternion.hpp>

#include "core/runtime/render/vorn.render.skeleton.h"
#include "core/runtime/script/vorn.script.render.h"
#include "core/runtime/strings/vorn.strings.intern.h"

namespace vorn::script::render {

namespace vr = vorn::render;

namespace skeletal_bind {
namespace {

void set_bool(WrenVM* vm, bool v) { wrenSetSlotBool(vm, 0, v); }
void set_num(WrenVM* vm, double v) { wrenSetSlotDouble(vm, 0, v); }
void set_list(WrenVM* vm, const float* v, int n) {
  wrenEnsureSlots(vm, 2);
  wrenSetSlotNewList(vm, 0);
  for (int i = 0; i < n; ++i) {
    wrenSetSlotDouble(vm, 1, (double)v[i]);
    wrenInsertInList(vm, 0, -1, 1);
  }
}
void set_vec3(WrenVM* vm, const glm::vec3& v) { set_list(vm, &v.x, 3); }

// The bone argument interned; 0 (no bone) for anything that is not a string.
ID32 bone_at(WrenVM* vm, int slot) {
  if (wrenGetSlotType(vm, slot) != WREN_TYPE_STRING) return 0;
  return vorn::strings::add(wrenGetSlotString(vm, slot));
}
// An index argument; -1 for anything that is not a finite number in the 32-bit range.
i64 index_at(WrenVM* vm, int slot) {
  if (wrenGetSlotType(vm, slot) != WREN_TYPE_NUM) return -1;
  const double v = wrenGetSlotDouble(vm, slot);
  return std::isfinite(v) && v >= 0.0 && v < 4294967296.0 ? (i64)v : -1;
}

// Handles are plain numbers: another kind's handle (bits above the low 32) aborts with the
// kind's message.
bool read_clip(WrenVM* vm, int slot, vr::Clip* out) { return read_plain(vm, slot, "invalid clip!", out); }
bool read_skeleton(WrenVM* vm, int slot, vr::Skeleton* out) { return read_plain(vm, slot, "invalid skeleton!", out); }
bool read_skin(WrenVM* vm, int slot, vr::Skin* out) { return read_plain(vm, slot, "invalid skin!", out); }
bool read_pose(WrenVM* vm, int slot, vr::Pose* out) { return read_plain(vm, slot, "invalid pose!", out); }
// valid(_) never aborts: another kind's handle is false.
void set_valid(WrenVM* vm, bool (*valid)(u32)) {
  u32 h = 0;
  set_bool(vm, read_plain(vm, 1, nullptr, &h) && valid(h));
}

bool live_graph(WrenVM* vm, vr::PoseGraph* out) {
  if (!read_plain(vm, 1, "invalid pose graph!", out)) return false;
  if (vr::pose_graph_valid(*out)) return true;
  abort_fiber(vm, "invalid pose graph!");
  return false;
}
bool live_node(WrenVM* vm, int slot, vr::PoseNode* out) {
  if (!read_plain(vm, slot, "invalid pose node!", out)) return false;
  if (vr::pose_node_valid(*out)) return true;
  abort_fiber(vm, "invalid pose node!");
  return false;
}

// --- Clip, Skeleton, Skin ---

void clip_get_duration(WrenVM* vm) {
  vr::Clip c;
  if (read_clip(vm, 1, &c)) set_num(vm, vr::clip_get_duration(c));
}
void clip_destroy(WrenVM* vm) {
  vr::Clip c;
  if (read_clip(vm, 1, &c)) vr::clip_destroy(c);
}
void clip_valid(WrenVM* vm) { set_valid(vm, vr::clip_valid); }
void skeleton_destroy(WrenVM* vm) {
  vr::Skeleton s;
  if (read_skeleton(vm, 1, &s)) vr::skeleton_destroy(s);
}
void skeleton_valid(WrenVM* vm) { set_valid(vm, vr::skeleton_valid); }
void skin_create(WrenVM* vm) {
  vr::Skeleton s;
  if (read_skeleton(vm, 1, &s)) set_num(vm, vr::skin_create(s));
}
void skin_destroy(WrenVM* vm) {
  vr::Skin k;
  if (read_skin(vm, 1, &k)) vr::skin_destroy(k);
}
void skin_valid(WrenVM* vm) { set_valid(vm, vr::skin_valid); }
void skin_source_skeleton(WrenVM* vm) {
  vr::Skin k;
  if (read_skin(vm, 1, &k)) set_num(vm, vr::skin_get_source_skeleton(k));
}
void skin_set_source_skeleton(WrenVM* vm) {
  vr::Skin k;
  vr::Skeleton s;
  if (read_skin(vm, 1, &k) && read_skeleton(vm, 2, &s)) vr::skin_set_source_skeleton(k, s);
}
void skin_element_count(WrenVM* vm) {
  vr::Skin k;
  if (read_skin(vm, 1, &k)) set_num(vm, vr::skin_element_count(k));
}
void skin_add_element(WrenVM* vm) {
  vr::Skin k;
  if (read_skin(vm, 1, &k)) vr::skin_add_element(k, low_bits(vm, 2));
}

// --- Pose ---

void pose_create(WrenVM* vm) {
  vr::Skeleton s;
  if (!read_skeleton(vm, 1, &s)) return;
  const vr::Pose p = vr::pose_create();
  vr::pose_set_skeleton(p, s);
  set_num(vm, p);
}
void pose_destroy(WrenVM* vm) {
  vr::Pose p;
  if (read_pose(vm, 1, &p)) vr::pose_destroy(p);
}
void pose_valid(WrenVM* vm) { set_valid(vm, vr::pose_valid); }
void pose_reset(WrenVM* vm) {
  vr::Pose p;
  if (read_pose(vm, 1, &p)) vr::pose_reset(p);
}
void pose_copy(WrenVM* vm) {
  vr::Pose from, to;
  if (read_pose(vm, 1, &from) && read_pose(vm, 2, &to)) vr::pose_copy(from, to);
}
template <typename T>
bool pose_bone(WrenVM* vm, T (*get)(vr::Pose, ID32), T* out) {
  vr::Pose p;
  if (!read_pose(vm, 1, &p)) return false;
  *out = get(p, bone_at(vm, 2));
  return true;
}
template <glm::vec3 (*get)(vr::Pose, ID32)>
void pose_bone_vec3(WrenVM* vm) {
  glm::vec3 v;
  if (pose_bone(vm, get, &v)) set_vec3(vm, v);
}
void pose_bone_rotation(WrenVM* vm) {
  glm::quat q;
  if (!pose_bone(vm, vr::pose_get_bone_rotation, &q)) return;
  const float v[4] = {q.x, q.y, q.z, q.w};
  set_list(vm, v, 4);
}

// --- PoseGraph ---

void graph_create(WrenVM* vm) {
  vr::Skeleton s;
  if (!read_plain(vm, 1, "invalid skeleton for pose graph!", &s)) return;
  if (!vr::skeleton_valid(s)) return abort_fiber(vm, "invalid skeleton for pose graph!");
  set_num(vm, vr::pose_graph_create(s));
}
void graph_destroy(WrenVM* vm) {
  vr::PoseGraph g;
  if (live_graph(vm, &g)) vr::pose_graph_destroy(g);
}
void graph_valid(WrenVM* vm) { set_valid(vm, vr::pose_graph_valid); }
void graph_pose(WrenVM* vm) {
  vr::PoseGraph g;
  if (live_graph(vm, &g)) set_num(vm, vr::pose_graph_pose(g));
}
void graph_tick(WrenVM* vm) {
  vr::PoseGraph g;
  if (!live_graph(vm, &g)) return;
  const double dt = wrenGetSlotType(vm, 2) == WREN_TYPE_NUM ? wrenGetSlotDouble(vm, 2) : 0.0;
  vr::pose_graph_tick(g, std::isfinite(dt) ? dt : 0.0);
}
void graph_set_time(WrenVM* vm) {
  vr::PoseGraph g;
  if (!live_graph(vm, &g)) return;
  const double t = wrenGetSlotType(vm, 2) == WREN_TYPE_NUM ? wrenGetSlotDouble(vm, 2) : 0.0;
  vr::pose_graph_set_time(g, std::isfinite(t) ? t : 0.0);
}
void graph_get_time(WrenVM* vm) {
  vr::PoseGraph g;
  if (live_graph(vm, &g)) set_num(vm, vr::pose_graph_get_time(g));
}
void graph_node_add(WrenVM* vm) {
  vr::PoseGraph g;
  vr::PoseNode n;
  if (live_graph(vm, &g) && live_node(vm, 2, &n)) vr::pose_graph_node_add(g, n);
}
void graph_node_remove(WrenVM* vm) {
  vr::PoseGraph g;
  if (!live_graph(vm, &g)) return;
  const i64 i = index_at(vm, 2);
  if (i >= 0 && i < (i64)vr::pose_graph_node_count(g)) vr::pose_graph_node_remove(g, (i32)i);
  set_bool(vm, true);
}
void graph_node_at(WrenVM* vm) {
  vr::PoseGraph g;
  if (!live_graph(vm, &g)) return;
  const i64 i = index_at(vm, 2);
  set_num(vm, i >= 0 && i < (i64)vr::pose_graph_node_count(g) ? vr::pose_graph_node_at(g, (i32)i) : 0);
}
void graph_node_index(WrenVM* vm) {
  vr::PoseGraph g;
  vr::PoseNode n;
  if (live_graph(vm, &g) && read_plain(vm, 2, "invalid pose node!", &n)) set_num(vm, vr::pose_graph_node_index(g, n));
}
void graph_node_count(WrenVM* vm) {
  vr::PoseGraph g;
  if (live_graph(vm, &g)) set_num(vm, vr::pose_graph_node_count(g));
}

// --- PoseNode ---

void node_create(WrenVM* vm) {
  ID32 kind = 0;
  if (!read_name(vm, 1, "node type", &kind)) return;
  set_num(vm, vr::pose_node_create(kind));
}
void node_destroy(WrenVM* vm) {
  vr::PoseNode n;
  if (live_node(vm, 1, &n)) vr::pose_node_destroy(n);
}
void node_valid(WrenVM* vm) { set_valid(vm, vr::pose_node_valid); }
void node_pose(WrenVM* vm) {
  vr::PoseNode n;
  if (live_node(vm, 1, &n)) set_num(vm, vr::pose_node_pose(n));
}
void node_block(WrenVM* vm) {
  vr::PoseNode n;
  if (live_node(vm, 1, &n)) set_num(vm, vr::pose_node_block(n));
}

const Entry kClip[] = {{"get_duration(_)", clip_get_duration}, {"destroy(_)", clip_destroy}, {"valid(_)", clip_valid}};
const Entry kSkeleton[] = {{"destroy(_)", skeleton_destroy}, {"valid(_)", skeleton_valid}};
const Entry kSkin[] = {
    {"create(_)", skin_create},
    {"destroy(_)", skin_destroy},
    {"valid(_)", skin_valid},
    {"source_skeleton(_)", skin_source_skeleton},
    {"set_source_skeleton(_,_)", skin_set_source_skeleton},
    {"element_count(_)", skin_element_count},
    {"add_element(_,_)", skin_add_element},
};
const Entry kPose[] = {
    {"create(_)", pose_create},
    {"destroy(_)", pose_destroy},
    {"valid(_)", pose_valid},
    {"reset(_)", pose_reset},
    {"copy(_,_)", pose_copy},
    {"get_bone_pos(_,_)", pose_bone_vec3<vr::pose_get_bone_pos>},
    {"get_bone_pos_joint(_,_)", pose_bone_vec3<vr::pose_get_bone_pos_joint>},
    {"get_bone_right(_,_)", pose_bone_vec3<vr::pose_get_bone_right>},
    {"get_bone_up(_,_)", pose_bone_vec3<vr::pose_get_bone_up>},
    {"get_bone_forward(_,_)", pose_bone_vec3<vr::pose_get_bone_forward>},
    {"get_bone_rotation(_,_)", pose_bone_rotation},
    {"get_bone_euler(_,_)", pose_bone_vec3<vr::pose_get_bone_euler>},
};
const Entry kPoseGraph[] = {
    {"create(_)", graph_create},
    {"destroy(_)", graph_destroy},
    {"valid(_)", graph_valid},
    {"pose(_)", graph_pose},
    {"tick(_,_)", graph_tick},
    {"set_time(_,_)", graph_set_time},
    {"get_time(_)", graph_get_time},
    {"node_add(_,_)", graph_node_add},
    {"node_remove(_,_)", graph_node_remove},
    {"node_at(_,_)", graph_node_at},
    {"node_index(_,_)", graph_node_index},
    {"node_count(_)", graph_node_count},
};
const Entry kPoseNode[] = {
    {"create(_)", node_create}, {"destroy(_)", node_destroy}, {"valid(_)", node_valid},
    {"pose(_)", node_pose},     {"block(_)", node_block},
};

}  // namespace
}  // namespace skeletal_bind

#define VORN_TABLE(fn, rows) \
  Table fn() { return {skeletal_bind::rows, sizeof(skeletal_bind::rows) / sizeof(skeletal_bind::rows[0])}; }
VORN_TABLE(clip_entries, kClip)
VORN_TABLE(skeleton_entries, kSkeleton)
VORN_TABLE(skin_entries, kSkin)
VORN_TABLE(pose_entries, kPose)
VORN_TABLE(pose_graph_entries, kPoseGraph)
VORN_TABLE(pose_node_entries, kPoseNode)
#undef VORN_TABLE

}  // namespace vorn::script::render
