#pragma once

// The renderer's skeletal-animation objects: skeletons and clips (from their archive assets),
// retarget maps and skeleton constraints (from asset rows), skins, poses, pose graphs and pose
// nodes, each in its pool of the renderer record, and the cache of retarget tables. Every
// operation tests its handles first; a dead or 0 handle does nothing and gives the zero value.
// Main thread only.

#include <glm/gtc/quaternion.hpp>
#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include "core/api/core/vorn_plugin.h"
#include "core/runtime/assets/vorn.assets.h"
#include "core/runtime/render/vorn.render.h"
#include "core/runtime/render/vorn.skeletal.h"

namespace vorn::render {

using Skeleton = u32;
using Clip = u32;
using Skin = u32;
using Pose = u32;
using PoseGraph = u32;
using PoseNode = u32;
using RetargetMap = u32;
using SkeletonConstraints = u32;

constexpr ID32 kSkeletonAssetType = core::id32("vorn: type/skeleton.asset");
constexpr ID32 kClipAssetType = core::id32("vorn: type/clip.asset");
constexpr ID32 kRetargetMapAssetType = core::id32("vorn: type/retarget_map.asset");
constexpr ID32 kSkeletonConstraintsAssetType = core::id32("vorn: type/skeleton_constraints.asset");

// Row keys. A clip row names the skeleton asset it was made for.
constexpr ID32 kClipKeySkeleton = core::id32("skeleton");
constexpr ID32 kRetargetKeySkeletonA = core::id32("skeleton_a");
constexpr ID32 kRetargetKeySkeletonB = core::id32("skeleton_b");
constexpr ID32 kRetargetKeyScale = core::id32("scale");
constexpr ID32 kRetargetKeyMappings = core::id32("mappings");
constexpr ID32 kRetargetKeyBoneA = core::id32("bone_a");
constexpr ID32 kRetargetKeyBoneB = core::id32("bone_b");
constexpr ID32 kConstraintKeyActive = core::id32("active");
constexpr ID32 kConstraintKeyJoints = core::id32("joints");
constexpr ID32 kConstraintKeyBone = core::id32("bone");
constexpr ID32 kConstraintKeyPreset = core::id32("preset");
constexpr ID32 kConstraintKeyAxis = core::id32("axis");
constexpr ID32 kConstraintKeyCustomAxis = core::id32("custom_axis");
constexpr ID32 kConstraintKeyMinAngle = core::id32("min_angle");
constexpr ID32 kConstraintKeyMaxAngle = core::id32("max_angle");
constexpr ID32 kConstraintKeySwingLimit = core::id32("swing_limit");
constexpr ID32 kConstraintKeyTwistLimit = core::id32("twist_limit");
constexpr ID32 kConstraintKeyExtra = core::id32("extra");
// Axis and preset names a constraint row uses besides "x", "y", "z" and the table's presets.
constexpr ID32 kConstraintAxisNegX = core::id32("neg_x");
constexpr ID32 kConstraintAxisNegY = core::id32("neg_y");
constexpr ID32 kConstraintAxisNegZ = core::id32("neg_z");
constexpr ID32 kConstraintDefaultPreset = core::id32("cone_twist");

struct ClipData {
  Clip handle;
  skeletal::Animation* animation;
  Skeleton skeleton;  // the skeleton the clip was made for, 0 when not known
};

struct BoneMapping {
  ID32 bone_a;
  ID32 bone_b;
};

struct RetargetMapData {
  RetargetMap handle;
  Skeleton skeleton_a;
  Skeleton skeleton_b;
  f32 scale;
  vn::Array<BoneMapping> mappings;
};

// Per-pair retarget data, built by its users and cached in the renderer under
// (source << 32) | target; arrays on the renderer's allocator, one entry per source joint.
struct RetargetTable {
  u32 source = 0;
  u32 target = 0;
  vn::Array<i32> joint_map;
  vn::Array<glm::quat> pre_rotation;
  vn::Array<glm::quat> post_rotation;
  vn::Array<glm::vec3> scale_ratio;
  vn::Array<glm::vec3> source_offset;
  vn::Array<glm::vec3> target_offset;
  f32 translation_scale = 1.0f;
  explicit RetargetTable(vn::Allocator* a)
      : joint_map(a), pre_rotation(a), post_rotation(a), scale_ratio(a), source_offset(a), target_offset(a) {}
};

inline u64 retarget_key(Skeleton a, Skeleton b) { return (u64)a << 32 | b; }

enum class ConstraintKind : u8 { hinge = 0, ball = 1, locked = 2 };
enum class ConstraintAxis : u8 { x = 0, y = 1, z = 2, vector = 3 };

struct SkeletonConstraint {
  ID32 bone;
  u8 kind;  // ConstraintKind
  u8 axis;  // ConstraintAxis
  glm::vec3 axis_vector;
  f32 lower_angle;  // degrees
  f32 upper_angle;
  f32 max_swing;
  f32 max_twist;
  f32 extra;
};

struct SkeletonConstraintsData {
  SkeletonConstraints handle;
  vn::Array<SkeletonConstraint> constraints;
};

struct SkinJoint {
  ID32 bone;  // 0 for an empty slot
  glm::mat4 inverse_bind;
};

struct SkinElement {
  u32 influences;
  vn::Array<SkinJoint> joints;  // by joint slot
};

struct SkinData {
  Skin handle;
  u32 source_skeleton;
  vn::Array<SkinElement*> elements;
};

struct PoseData {
  Pose handle;
  Skeleton skeleton;  // 0 until bound
  vn::Array<glm::mat4> models;
  vn::Array<skeletal::SoaTransform> locals;
  vn::Hash<i32> joint_index;  // joint name id -> joint
  SkeletonConstraints constraints;
};

struct PoseGraphData {
  PoseGraph handle;
  Skeleton skeleton;
  f64 time;
  vn::Array<PoseNode> nodes;  // in evaluation order
};

struct PoseNodeData {
  PoseNode handle;
  ID32 kind;
  Pose pose;
  u32 block;  // blocks::BlockStruct of the kind's block type, one row under the node's handle
};

using PoseNodeUpdateFn = void (*)(const vnPoseNodeUpdate* update, void* user);
// Called with a node of the kind as it is destroyed (also at shutdown), before its pose goes.
using PoseNodeDestroyFn = void (*)(PoseNode node, void* user);
struct PoseNodeDef {
  ID32 kind;
  PoseNodeUpdateFn update;  // never called when null
  void* user;
  PoseNodeDestroyFn destroy;  // may be null
};

// --- loaders ------------------------------------------------------------------------------

// Every run makes a new skeleton (or clip) and handle for each asset of `data`; bytes without
// the object's tag, or whose body is refused, give an empty object behind a live handle and
// one error line.
void skeleton_loader(ID32 type, const vn::Array<ID32>& data);
// Clips: as skeletons; the clip's skeleton comes from its row, and an animation whose track
// count differs from that skeleton's joint count is refused the same way.
void clip_loader(ID32 type, const vn::Array<ID32>& data);
// Retarget maps and constraint sets are read from rows and refilled in place on reload.
void retarget_map_loader(ID32 type, const vn::Array<ID32>& rows);
void skeleton_constraints_loader(ID32 type, const vn::Array<ID32>& rows);

// Removes and frees the cached retarget tables of (a, b) and (b, a); nothing when either
// handle is 0.
void retarget_tables_drop(Renderer* r, Skeleton a, Skeleton b);

// --- clips and skeletons ------------------------------------------------------------------

f64 clip_get_duration(Clip clip);
bool clip_valid(Clip clip);
void clip_destroy(Clip clip);
const ClipData* clip_data(Clip clip);
bool skeleton_valid(Skeleton skeleton);
void skeleton_destroy(Skeleton skeleton);
// A skeleton (or a clip made for `target`) read from archive bytes into the pool; 0 with the
// reason in `why` when the bytes hold none, no renderer is up or the pool is full.
Skeleton skeleton_add_from_archive(const u8* bytes, u64 size, std::string* why = nullptr);
Clip clip_add_from_archive(const u8* bytes, u64 size, Skeleton target, std::string* why = nullptr);
const skeletal::Skeleton* skeleton_get(Skeleton skeleton);
// The world's skeleton system records which constraint set a skeleton uses; poses read it.
void skeleton_set_constraints(Skeleton skeleton, SkeletonConstraints constraints);
SkeletonConstraints skeleton_get_constraints(Skeleton skeleton);
const RetargetMapData* retarget_map_data(RetargetMap map);
const SkeletonConstraintsData* skeleton_constraints_data(SkeletonConstraints constraints);

// --- skins --------------------------------------------------------------------------------

Skin skin_create(u32 source_skeleton);
void skin_destroy(Skin skin);
bool skin_valid(Skin skin);
u32 skin_get_source_skeleton(Skin skin);
void skin_set_source_skeleton(Skin skin, u32 source_skeleton);
u32 skin_element_count(Skin skin);
void skin_add_element(Skin skin, u32 influences);
// Grows the element's slots with empty ones (bone 0, identity) until `joint` exists, then sets
// it. A negative joint or an element outside the skin does nothing.
void skin_set_joint(Skin skin, i32 element, ID32 bone, i32 joint, const glm::mat4& inverse_bind);
const SkinData* skin_data(Skin skin);

// One bone of a mesh element as a skin is built from it.
struct SkinBone {
  ID32 name;
  i32 joint;  // below 0: left out
  glm::mat4 inverse_bind;
};
struct SkinLevelElement {
  const SkinBone* bones;
  u32 bone_count;
};
// A skin with one element (four influences) per level element, each holding its bones' slots;
// 0 when the level has no elements or no element has a bone.
Skin skin_create_from_level(const SkinLevelElement* elements, u32 element_count, u32 source_skeleton);

// --- poses --------------------------------------------------------------------------------

Pose pose_create();
void pose_destroy(Pose pose);
bool pose_valid(Pose pose);
// Takes the skeleton's constraint set on every call; a new live skeleton resizes the arrays,
// copies its rest pose, computes the models and rebuilds the joint names.
void pose_set_skeleton(Pose pose, Skeleton skeleton);
void pose_reset(Pose pose);
void pose_copy(Pose source, Pose dest);
// Replaces the locals (the skeleton's block count is taken from `locals`; fewer does nothing)
// and computes the models.
void pose_set_locals(Pose pose, const skeletal::SoaTransform* locals, u64 count);
struct PoseModels {
  const glm::mat4* items;
  u32 count;
};
PoseModels pose_get_models(Pose pose);
const PoseData* pose_data(Pose pose);
// The record to change in place (pose nodes editing locals and models); the arrays keep their
// sizes. Null for a dead handle.
PoseData* pose_edit(Pose pose);

glm::vec3 pose_get_bone_pos(Pose pose, ID32 bone);
glm::vec3 pose_get_bone_pos_joint(Pose pose, ID32 bone);
glm::vec3 pose_get_bone_right(Pose pose, ID32 bone);
glm::vec3 pose_get_bone_up(Pose pose, ID32 bone);
glm::vec3 pose_get_bone_forward(Pose pose, ID32 bone);
glm::quat pose_get_bone_rotation(Pose pose, ID32 bone);
glm::vec3 pose_get_bone_euler(Pose pose, ID32 bone);

// --- pose graphs and nodes ----------------------------------------------------------------

// Replaces the kind's definition (the old record is freed).
void pose_node_define(ID32 kind, PoseNodeUpdateFn update, void* user, PoseNodeDestroyFn destroy = nullptr);
// A node with its own pose and a block of the block type `kind` (0 when that type is not
// defined) holding one row under the node's handle.
PoseNode pose_node_create(ID32 kind);
// Also destroys the node's pose and parameter block.
void pose_node_destroy(PoseNode node);
bool pose_node_valid(PoseNode node);
Pose pose_node_pose(PoseNode node);
u32 pose_node_block(PoseNode node);

PoseGraph pose_graph_create(Skeleton skeleton);
// Destroys every node the graph lists, then the graph.
void pose_graph_destroy(PoseGraph graph);
bool pose_graph_valid(PoseGraph graph);
Pose pose_graph_pose(PoseGraph graph);
// Adds dt to the time, then for each listed live node in order binds its pose to the graph's
// skeleton and calls its kind's update (kinds without a definition are skipped).
void pose_graph_tick(PoseGraph graph, f64 dt);
void pose_graph_set_time(PoseGraph graph, f64 time);
f64 pose_graph_get_time(PoseGraph graph);
u32 pose_graph_node_add(PoseGraph graph, PoseNode node);
void pose_graph_node_remove(PoseGraph graph, i32 index);
PoseNode pose_graph_node_at(PoseGraph graph, i32 index);
i32 pose_graph_node_index(PoseGraph graph, PoseNode node);
u32 pose_graph_node_count(PoseGraph graph);

// The development build's compile of an archive file: the file must read whole as an archive
// of the object with that tag; its bytes are the output.
bool compile_archive_file(const char* path, bool skeleton, vn::Array<u8>& out, std::string& error);

}  // namespace vorn::render
