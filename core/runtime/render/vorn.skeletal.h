#pragma once

// Skeletal animation objects: runtime skeletons (joints, parents, rest poses in blocks of four
// joints, names) and animations (duration, one track of keys per joint), their raw forms with
// validation and builders (what importers and compile steps fill), the archives they are stored
// in, and the local-to-model job that turns local transforms into model-space matrices.
//
// Archives: a byte-order mark (0 little-endian, 1 big-endian), the object's tag with its zero
// byte ("ozz-skeleton", "ozz-animation"), a u32 version, then the body. Multi-byte values are
// in the mark's order; a reader swaps them when it differs from the machine's. Readers take a
// length, read through ByteReader, check every count against the bytes left before allocating,
// and leave the output empty on refusal. The aim and two-bone inverse-kinematics jobs give the
// local rotations that turn joints towards model-space targets. No state of its own; any thread.

#include <string>
#include <vector>

#include <glm/gtc/quaternion.hpp>
#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include "core/runtime/core/vn/array.h"
#include "core/runtime/core/vorn.byte_reader.h"

namespace vorn::skeletal {

constexpr i32 kMaxJoints = 1024;
constexpr i32 kNoParent = -1;
constexpr u32 kSkeletonVersion = 1;
constexpr u32 kAnimationVersion = 1;
// The object tags, each followed by its zero byte in an archive.
constexpr char kSkeletonTag[] = "ozz-skeleton";
constexpr char kAnimationTag[] = "ozz-animation";
constexpr u64 kSkeletonTagBytes = sizeof(kSkeletonTag);    // 13
constexpr u64 kAnimationTagBytes = sizeof(kAnimationTag);  // 14

// Four joints' translations, rotations and scales, one lane per joint.
struct SoaFloat3 {
  glm::vec4 x, y, z;
};
struct SoaQuat {
  glm::vec4 x, y, z, w;
};
struct SoaTransform {
  SoaFloat3 translation;
  SoaQuat rotation;
  SoaFloat3 scale;
};

struct Transform {
  glm::vec3 translation{0.0f};
  glm::quat rotation{1.0f, 0.0f, 0.0f, 0.0f};
  glm::vec3 scale{1.0f};
};

// Lane `lane` (0-3) of a block, and writing one.
Transform soa_get(const SoaTransform& block, i32 lane);
void soa_set(SoaTransform& block, i32 lane, const Transform& t);
// The identity in every lane.
SoaTransform soa_identity();
inline i32 soa_count(i32 joints) { return (joints + 3) / 4; }

// A runtime skeleton. Parents come before their children; names are NUL-ended texts.
struct Skeleton {
  vn::Array<i16> parents;
  vn::Array<SoaTransform> rest;  // soa_count(joint_count()) blocks; unused lanes identity
  vn::Array<u32> name_offsets;   // one per joint, into names
  vn::Array<char> names;

  explicit Skeleton(vn::Allocator* a) : parents(a), rest(a, 16), name_offsets(a), names(a) {}
  i32 joint_count() const { return (i32)parents.count; }
  const char* name(i32 joint) const { return names.items + name_offsets.items[joint]; }
  void clear();
};

struct Float3Key {
  f32 time;
  glm::vec3 value;
};
struct QuatKey {
  f32 time;
  glm::quat value;
};
// One joint's keys: ranges of the animation's three key arrays.
struct Track {
  u32 translation_first, translation_count;
  u32 rotation_first, rotation_count;
  u32 scale_first, scale_count;
};

// A runtime animation: one track per joint of the skeleton it was made for.
struct Animation {
  f32 duration = 0.0f;
  vn::Array<Track> tracks;
  vn::Array<Float3Key> translations;
  vn::Array<QuatKey> rotations;
  vn::Array<Float3Key> scales;
  vn::Array<char> name;  // NUL-ended when not empty

  explicit Animation(vn::Allocator* a) : tracks(a), translations(a), rotations(a), scales(a), name(a) {}
  i32 track_count() const { return (i32)tracks.count; }
  const char* name_text() const { return name.count ? name.items : ""; }
  void clear();
};

// --- raw forms ----------------------------------------------------------------------------

struct RawJoint {
  std::string name;
  i32 parent = kNoParent;  // an earlier joint, or kNoParent
  Transform transform;
};
struct RawSkeleton {
  std::vector<RawJoint> joints;
  // At most kMaxJoints joints, each parent an earlier joint or none, names without zero bytes,
  // finite transforms. False with the first reason.
  bool validate(std::string* why = nullptr) const;
};

struct RawTrack {
  std::vector<Float3Key> translations;
  std::vector<QuatKey> rotations;
  std::vector<Float3Key> scales;
};
struct RawAnimation {
  f32 duration = 1.0f;
  std::string name;
  std::vector<RawTrack> tracks;
  // A finite duration above 0, at most kMaxJoints tracks, key times inside [0, duration] and
  // ascending within each kind, finite values. False with the first reason.
  bool validate(std::string* why = nullptr) const;
};

// Builders: a valid raw form into `out` (replacing what it held); false with the reason, `out`
// emptied, otherwise. Rotations are normalised.
bool build_skeleton(const RawSkeleton& raw, Skeleton& out, std::string* why = nullptr);
bool build_animation(const RawAnimation& raw, Animation& out, std::string* why = nullptr);

// --- archives -----------------------------------------------------------------------------

enum class ByteOrder : u8 { little = 0, big = 1 };

// Appends a whole archive (mark, tag, version, body) to `out`.
void write_skeleton(const Skeleton& skeleton, vn::Array<u8>& out, ByteOrder order = ByteOrder::little);
void write_animation(const Animation& animation, vn::Array<u8>& out, ByteOrder order = ByteOrder::little);

// Reads an archive's values in its byte order.
class ArchiveReader {
 public:
  ArchiveReader(const void* bytes, u64 size) : in_(bytes, size) {}
  // Reads the byte-order mark; false for a missing or unknown mark.
  bool open();
  // Whether the next bytes are `tag` with its zero byte; nothing is consumed.
  bool peek_tag(const char* tag, u64 bytes_with_zero) const;
  bool skip(u64 n) { return in_.skip(n); }
  bool u32_(u32& v);
  bool i16_(i16& v);
  bool f32_(f32& v);
  ByteReader& bytes() { return in_; }
  bool swapped() const { return swap_; }
  bool fail(std::string_view why) { return in_.fail(why); }
  const std::string& error() const { return in_.error(); }

 private:
  ByteReader in_;
  bool swap_ = false;
};

// The load operations: the body of an object whose tag and version were read. The body is
// read whole into new arrays before `out` changes; false with the reason in the reader.
bool load_skeleton_body(ArchiveReader& in, u32 version, Skeleton& out);
bool load_animation_body(ArchiveReader& in, u32 version, Animation& out);

// What reading a whole archive came to.
enum class ArchiveResult : u8 { ok, wrong_tag, refused };
// The bytes of an archive's head: the byte-order mark and the longer tag.
constexpr u64 kArchiveHeadBytes = 1 + kAnimationTagBytes;
// Whether the first bytes of an archive (kArchiveHeadBytes of it, or all of a shorter one) begin
// one of that object: read_skeleton and read_animation answer wrong_tag when they do not.
bool archive_begins(const u8* bytes, u64 length, bool skeleton);
// Mark, tag, version and body of one archive of `size` bytes. wrong_tag when the bytes do not
// begin with the object's tag; refused (reason in `why`) when the body does not read.
ArchiveResult read_skeleton(const u8* bytes, u64 size, Skeleton& out, std::string* why = nullptr);
ArchiveResult read_animation(const u8* bytes, u64 size, Animation& out, std::string* why = nullptr);

// --- local to model -----------------------------------------------------------------------

// Model-space matrices from local transforms: model(j) = model(parent) x T x R x S, a root's
// parent being `root` (identity when null). With `from` at kNoParent every joint up to `to` is
// computed; otherwise `from` and the joints below it (only those below it when from_excluded,
// whose own matrix is read from `output`). `to` is the last joint computed.
struct LocalToModelJob {
  const Skeleton* skeleton = nullptr;
  const glm::mat4* root = nullptr;
  i32 from = kNoParent;
  i32 to = kMaxJoints;
  bool from_excluded = false;
  const SoaTransform* input = nullptr;
  u64 input_count = 0;
  glm::mat4* output = nullptr;
  u64 output_count = 0;

  // Every joint of `skeleton`, no root.
  static LocalToModelJob whole(const Skeleton& skeleton, const SoaTransform* input, u64 input_count, glm::mat4* output,
                               u64 output_count) {
    LocalToModelJob job;
    job.skeleton = &skeleton;
    job.input = input;
    job.input_count = input_count;
    job.output = output;
    job.output_count = output_count;
    return job;
  }
  // A skeleton, input blocks and output matrices enough for its joints, `from` below the
  // joint count, `to` at least kNoParent.
  bool validate() const;
  // False (nothing written) when not valid.
  bool run() const;
};

// --- sampling and blending ----------------------------------------------------------------

// What sampling keeps between runs: a key cursor per track and kind, so that playing forward
// finds the next key without a search. Sized by joints (tracks); `resize` clears the cursors.
struct SamplingContext {
  vn::Array<u32> cursors;  // three per track: translation, rotation, scale
  const Animation* animation = nullptr;
  explicit SamplingContext(vn::Allocator* a) : cursors(a) {}
  void resize(i32 max_tracks);
  i32 max_tracks() const { return (i32)(cursors.count / 3); }
};

// Samples an animation at `ratio` x duration (ratio clamped to [0, 1]; a NaN ratio reads as 0).
// Per track and kind: no keys give the identity value (translation 0, rotation identity, scale
// 1); before the first key its value, after the last the last's; between two keys translation
// and scale interpolate linearly, rotation by normalised lerp along the shorter arc. A duration
// of 0 samples time 0. Output lanes past the track count hold the identity.
// Refused (false, nothing written): no animation, context or output; a context of fewer tracks
// than the animation; fewer output blocks than soa_count(track count).
struct SamplingJob {
  const Animation* animation = nullptr;
  SamplingContext* context = nullptr;
  f32 ratio = 0.0f;
  SoaTransform* output = nullptr;
  u64 output_count = 0;

  bool validate() const;
  bool run() const;
};

// One layer of a blend: a weight and the local transforms it contributes.
struct BlendingLayer {
  f32 weight = 0.0f;
  const SoaTransform* transform = nullptr;
  u64 transform_count = 0;
};

// Blends layers per joint: each layer of weight above 0 adds weight x translation and
// weight x scale, and its rotation (negated when its dot with the first contributing layer's is
// below 0) times weight. When the summed weight w of a joint is below `threshold`, the rest pose
// fills in with weight threshold - w. The sums are then divided by the total weight and the
// rotation normalised, so weights need not add up to 1 and a joint no layer reaches is the rest
// pose. Layers of weight 0 or less, or whose weight is not finite, count as absent.
// Refused (false, nothing written): no rest pose or output; a threshold not above 0 or not
// finite; an output or a contributing layer of fewer blocks than the rest pose.
struct BlendingJob {
  f32 threshold = 0.1f;
  const BlendingLayer* layers = nullptr;
  u64 layer_count = 0;
  const SoaTransform* rest_pose = nullptr;
  u64 rest_count = 0;
  SoaTransform* output = nullptr;
  u64 output_count = 0;

  bool validate() const;
  bool run() const;
};

// --- inverse kinematics -------------------------------------------------------------------

// The shortest rotation turning unit vector `from` onto unit vector `to`: the identity when they
// agree (dot >= 1 - eps), a half turn about an axis normal to `from` (Z x from, or X x from when
// that is too short) when they are opposite (dot < -1 + eps), eps = 1.1920929e-7.
glm::quat rotation_between(const glm::vec3& from, const glm::vec3& to);

// Aim: turns one joint so that the ray from `offset` along `forward` (both in the joint's own
// space) passes through `target` (model space), then about the aim so that the joint's `up`
// lies in the plane of the aim and `pole_vector` (model space), then by `twist_angle` (radians)
// about the aim. The correction is in the joint's space (local rotation x correction), blended
// from the identity by `weight` clamped to [0, 1]; `reached` is set when the whole correction
// applies (weight >= 1) and the ray meets the target.
// Refused (run gives false, nothing written): no joint matrix or correction output; `forward`
// or `up` not of unit length (|length - 1| > 1e-3); any input not finite.
// Succeeds with the identity and not reached: a target at the joint's origin, or closer to it
// than the ray ever comes. A pole vector along the aim leaves only the twist.
struct AimIkJob {
  glm::vec3 target{0.0f};
  glm::vec3 forward{0.0f, 0.0f, 1.0f};
  glm::vec3 offset{0.0f};
  glm::vec3 up{0.0f, 1.0f, 0.0f};
  glm::vec3 pole_vector{0.0f, 1.0f, 0.0f};
  f32 twist_angle = 0.0f;
  f32 weight = 1.0f;
  const glm::mat4* joint = nullptr;
  glm::quat* joint_correction = nullptr;
  bool* reached = nullptr;  // optional

  bool validate() const;
  bool run() const;
};

// Two bones: bends the middle joint about `mid_axis` (the middle joint's own space) until the
// distance from the start joint to the end joint equals that to `target`, clamped to what the
// bones span, then turns the start joint so that the end lies on the line to the target and the
// middle joint in the plane of that line and `pole_vector` (model space, any length), then by
// `twist_angle` about the line. `soften` in [0, 1] (clamped) slows the chain's last stretch: past
// soften x (sum of the bones) the reach approaches full extension exponentially; 1 does not
// soften. Corrections are in each joint's space, blended from the identity by `weight` clamped to
// [0, 1]; `reached` is set when the whole correction brings the end within 1e-3 x (sum of the
// bones) of the target.
// Refused (run gives false, nothing written): any joint matrix or correction output missing;
// `mid_axis` not of unit length (|length - 1| > 1e-3); any input not finite.
// Succeeds with identities and not reached: a bone of no length, or a target at the start joint.
struct TwoBoneIkJob {
  glm::vec3 target{0.0f};
  glm::vec3 pole_vector{0.0f, 1.0f, 0.0f};
  glm::vec3 mid_axis{0.0f, 0.0f, 1.0f};
  f32 weight = 1.0f;
  f32 twist_angle = 0.0f;
  f32 soften = 1.0f;
  const glm::mat4* start_joint = nullptr;
  const glm::mat4* mid_joint = nullptr;
  const glm::mat4* end_joint = nullptr;
  glm::quat* start_joint_correction = nullptr;
  glm::quat* mid_joint_correction = nullptr;
  bool* reached = nullptr;  // optional

  bool validate() const;
  bool run() const;
};

}  // namespace vorn::skeletal
