#pragma once

// The skeleton modifier: an entity's skeleton, a pose of it that the entity owns and a draw
// context for debug drawing of its bones and joint constraints; the inverse-kinematics pose
// nodes (CCD, aim, two-bone) and the registration of the skeleton system's pose-node kinds.
// Clip tracks, scripts and plugins write the pose; the skin modifier reads it. Main thread only.

#include <glm/gtc/quaternion.hpp>
#include <glm/vec4.hpp>

#include "core/runtime/core/vorn.core.h"
#include "core/runtime/render/vorn.skeletal.h"
#include "core/runtime/world/vorn.world.modifier.h"

struct vnPoseNodeUpdate;

namespace vorn::render {
struct Renderer;
struct RetargetTable;
}  // namespace vorn::render

namespace vorn::world {
struct WorldData;
}

namespace vorn::world::anim {
struct AnimKey;
struct AnimSample;
}  // namespace vorn::world::anim

namespace vorn::world::skeleton {

constexpr const char* kModifierName = "vorn: system/skeleton.modifier";
constexpr ID32 kModifier = core::id32("vorn: system/skeleton.modifier");
constexpr ID32 kFieldSkeleton = core::id32("skeleton");
constexpr ID32 kFieldDrawSkeleton = core::id32("draw_skeleton");
constexpr ID32 kFieldConstraints = core::id32("constraints");
constexpr ID32 kFieldDrawConstraints = core::id32("draw_constraints");
constexpr ID32 kFieldConstraintColor = core::id32("constraint_color");
constexpr ID32 kFieldConstraintThickness = core::id32("constraint_thickness");
constexpr ID32 kFieldConstraintScale = core::id32("constraint_scale");

// The pose-node kinds, also the block types of their parameter rows.
constexpr const char* kCcdNodeName = "vorn: pose/ccdik.pose_node";
constexpr const char* kLookAtNodeName = "vorn: pose/look_at_ik.pose_node";
constexpr const char* kTwoBoneNodeName = "vorn: pose/two_bone_ik.pose_node";
constexpr ID32 kCcdNode = core::id32("vorn: pose/ccdik.pose_node");
constexpr ID32 kLookAtNode = core::id32("vorn: pose/look_at_ik.pose_node");
constexpr ID32 kTwoBoneNode = core::id32("vorn: pose/two_bone_ik.pose_node");

// The skeleton clip track kind, also the block type of its settings (`clip`, `reset_on_stop`).
constexpr const char* kClipTrackName = "vorn: type/anim/skeleton_clip.anim_track";
constexpr ID32 kClipTrack = core::id32("vorn: type/anim/skeleton_clip.anim_track");

// The clip and blend pose-node kinds, also the block types of their parameter rows.
constexpr const char* kClipNodeName = "vorn: pose/clip.pose_node";
constexpr const char* kBlendNodeName = "vorn: pose/blend.pose_node";
constexpr ID32 kClipNode = core::id32("vorn: pose/clip.pose_node");
constexpr ID32 kBlendNode = core::id32("vorn: pose/blend.pose_node");

// Iteration counts of the IK nodes are capped here (one warning).
constexpr i32 kMaxIterations = 64;

// One entity's record in the world's pool.
struct EntitySkeleton {
  u32 handle;
  u32 entity;
  u32 skeleton;  // render::Skeleton, 0 when none
  u32 draw;      // draw::Context on the world's render set
  bool draw_skeleton;
  u32 pose;     // render::Pose owned by the record
  bool drawn;   // the context holds a committed drawing
};

// Registers the hooks and defines the modifier's and the node kinds' block types when no asset
// did (world module start).
void init();
// World creation: the pose-node kinds; world teardown: every record still held.
void create_world(WorldData& world);
void release_world(WorldData& world);
// Registers the clip track kind, then defines the skeleton system's pose-node kinds with the
// renderer (again for every new world; a kind defined again replaces the old entry).
void register_pose_nodes();
void register_clip_track();

// --- retargeting ---------------------------------------------------------------------------

// The cached table of the ordered pair, built and cached on first use: joints matched by name,
// then by the first retarget map of the pair (either order), rest rotations, scales, offsets
// and the translation scale (the map's, else the median ratio of rest distances from joint 0).
// Null when either skeleton is dead.
render::RetargetTable* retarget_table_get_or_create(render::Renderer* r, u32 source, u32 target);
// Samples `animation` (made for `source`) at `ratio` and maps the result onto `target`'s joints
// in `output` (resized; unmapped joints keep their rest transforms). False when the sampling job
// fails or a skeleton is dead.
bool sample_retargeted(render::Renderer* r, u32 source, u32 target, const skeletal::Animation& animation,
                       skeletal::SamplingContext& context, vn::Array<skeletal::SoaTransform>& output, f32 ratio);

// --- the clip track ------------------------------------------------------------------------

// Parse: a state for an entity with a skeleton record (null, with an error, otherwise); the
// track's keys become (0, 0) and (clip duration, 1), none for a clip that is not loaded.
void* anim_track_parse_clip(WorldData& world, blocks::BlockStruct settings, vn::Allocator* allocator, Entity entity,
                            vn::Array<anim::AnimKey>& keys, f64 blend);
// Samples every state at its animation's position and blends each entity's states, newest
// first: while the newest blends in (fade f > 0) it weighs f and the one before 1 - f, older
// ones are stopped, and at f = 1 the one before too; otherwise each weighs its "weight". Stops
// wait until every track kind has ticked. A state whose entity lost its skeleton record stops
// its animation.
void anim_track_tick_clip(WorldData& world, const vn::Array<anim::AnimSample>& samples);
void anim_track_stop_clip(WorldData& world, Entity entity, void* state);
void anim_track_destroy_clip(WorldData& world, vn::Allocator* allocator, Entity entity, void* state);
// "weight" sets the state's layer weight; 1 when taken, 0 for anything else.
i32 anim_track_param_clip(WorldData& world, Entity entity, void* state, ID32 param, const void* value);

// Per-entity operations. An entity without a record gets neutral answers (0, false) and nothing
// changes.
void create(Entity e);
void add_entity(Entity e);
void destroy(Entity e);
bool has(Entity e);
void set_skeleton(Entity e, u32 skeleton);
void set_constraints(Entity e, u32 constraints);
void set_draw(Entity e, bool on);
u32 get_skeleton(Entity e);
u32 get_skeleton_or_none(Entity e);
u32 get_pose(Entity e);
void set_pose(Entity e, u32 pose);
void reset(Entity e);
// Resolves the constraint set (the modifier's asset, else the skeleton asset's) and applies it.
void apply_constraints(Entity e, ID32 constraints_asset, ID32 skeleton_asset);

// Debug drawing into the record's context, each ending with a commit: the pose's bones (only
// while draw_skeleton is set), and the gizmos of a constraints asset's joints.
void draw(Entity e);
void draw_constraint_gizmos(Entity e, ID32 constraints_asset, const glm::vec4& color, f32 thickness, f32 size);

// The pose-node updates. Clip: time w = wrap(offset + time + rate x dt) into the clip's
// duration, written back into `time`, sampled at w / duration (a clip of no length: 0), through
// retargeting for a clip of another skeleton. Blend: the live layer poses blended by their
// weights, or by a triangle about `blend_position` (>= 0) when set; a threshold not above 0
// takes 0.01. A time, rate, offset or weight that is not finite reads as 0, warned once per node.
void clip_update(const vnPoseNodeUpdate& update);
void blend_update(const vnPoseNodeUpdate& update);
void ccd_ik_update(const vnPoseNodeUpdate& update);
void look_at_ik_update(const vnPoseNodeUpdate& update);
void two_bone_ik_update(const vnPoseNodeUpdate& update);

// Multiplies one joint's local rotation on the right by q (normalised), normalises it and writes
// it back; translation and scale stay. A joint outside the blocks logs "joint index out of
// bound." and changes nothing (false).
bool multiply_joint_rotation(i32 joint, const glm::quat& q, skeletal::SoaTransform* locals, u64 block_count);

void on_pre(World world, blocks::BlockStruct data, const EventSets& sets);
void on_tick(World world, blocks::BlockStruct data, const EventSets& sets, double dt);
void on_changed(World world, blocks::BlockStruct data, const EventSets& sets);
void on_detach(World world, blocks::BlockStruct data, const EventSets& sets);

}  // namespace vorn::world::skeleton
