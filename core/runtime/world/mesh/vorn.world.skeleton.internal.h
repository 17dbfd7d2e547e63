#pragma once

// What the skeleton system's sources and suites share beyond its public header: the warnings
// given once, the CCD chain walk and solve, the inertialization fade, the node parameter
// reads, and the drawing steps that append to a context without committing.

#include <glm/gtc/quaternion.hpp>
#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include "core/runtime/core/vn/array.h"
#include "core/runtime/render/vorn.render.skeleton.h"
#include "core/runtime/world/mesh/vorn.world.skeleton.h"

namespace vorn::world::skeleton::internal {

// The rotation that turns nothing.
const glm::quat kIdentity(1.0f, 0.0f, 0.0f, 0.0f);

// Warnings logged once per process each.
enum Warning : u32 { kWarnIterations, kWarnNan, kWarnFbikActive, kWarnFbikJoint, kWarnings };
void warn_once(Warning which, const char* node);
void reset_warnings();
// A node's iteration count: truncated, negative as 0, above kMaxIterations capped (warned).
i32 iteration_count(f64 value, const char* node);

// The entity's record; null when it has none.
const EntitySkeleton* entity_record(Entity e);
// The text the clip node's block type is defined from when the project has not defined it.
const char* clip_node_block_text();

// One playing skeleton clip track.
struct ClipTrackState {
  u32 entity = 0;
  u32 clip = 0;  // render::Clip, 0 when not loaded
  bool reset_on_stop = false;
  bool warned = false;  // a number that was not finite has been warned about
  f64 weight = 1.0;
  f64 created = 0.0;  // runtime clock at parse
  u64 serial = 0;     // orders states parsed at the same clock reading
  vn::Array<skeletal::SoaTransform> sampled;
  skeletal::SamplingContext context;
  explicit ClipTrackState(vn::Allocator* a) : sampled(a), context(a) {}
};

// The node's settings row (row 0 of its block), invalid when the block or row is not live.
assets::AssetView settings_row(u32 block);
// A handle (a pose's, a clip's) held in a number field; 0 for anything that cannot be one.
render::Pose pose_field(const assets::AssetView& row, ID32 key);

// Walks from tip to root through the parents, appending every joint met, root included: true
// when root is met, false when a joint without a parent (or one outside the table) is.
bool ccd_chain(const i16* parents, i32 joint_count, i32 tip, i32 root, vn::Array<i32>& out);

struct CcdSettings {
  glm::vec3 target{0.0f};
  i32 base = -1;
  i32 tip = -1;
  i32 max_iterations = 10;
  i32 min_iterations = 1;
  f32 weight = 1.0f;
  f64 threshold = 0.01;
  f64 falloff_exponent = 0.0;
};
// Runs the CCD iterations on a pose bound to `skeleton`; the number of iterations begun (0 when
// there is no chain of two joints or more).
i32 ccd_solve(const skeletal::Skeleton& skeleton, render::PoseData& pose, const CcdSettings& settings);

// A pose offset faded out over a blend time.
struct Inertialization {
  glm::vec3 offset{0.0f};
  glm::vec3 velocity{0.0f};  // kept with the offset; not read by the fade
  glm::quat rotation_offset{1.0f, 0.0f, 0.0f, 0.0f};
  f32 duration = 0.0f;
  f32 elapsed = 0.0f;
  bool active = false;
};
// 1 - smootherstep: 1 at 0, 0 at 1, never rising (t clamped to [0, 1]).
f32 inertialization_decay(f32 t);
// Advances the fade by dt and adds what is left of it to position and rotation; ends the fade
// (active false, nothing added) once the duration is reached.
void inertialization_apply(Inertialization& state, f32 dt, glm::vec3& position, glm::quat& rotation);

// The drawing steps: append to a context, no commit. W is the entity's world matrix.
void append_bones(u32 context, const render::PoseData& pose, const skeletal::Skeleton& skeleton, const glm::mat4& W);
void append_constraint_gizmos(u32 context, const render::PoseData& pose, const glm::mat4& W, ID32 constraints_asset,
                              const glm::vec4& color, f32 thickness, f32 size);

}  // namespace vorn::world::skeleton::internal
