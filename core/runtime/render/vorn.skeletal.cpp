// Skeletal animation objects: lanes of four-joint blocks, raw forms and builders, the archive
// writer and the bounded archive readers, the local-to-model job, and the aim and two-bone
// inverse-kinematics jobs, and the sampling and blending jobs.

#include "core/runtime/render/vorn.skeletal.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace vorn::skeletal {

namespace {

constexpr ByteOrder kNative = std::endian::native == std::endian::little ? ByteOrder::little : ByteOrder::big;
// Bytes of one four-joint block in an archive: ten lanes of four f32.
constexpr u64 kSoaBytes = 40 * 4;
// Bytes of one key in an archive: time and three or four values.
constexpr u64 kFloat3KeyBytes = 16;
constexpr u64 kQuatKeyBytes = 20;

bool finite3(const glm::vec3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }
bool finite4(const glm::quat& q) {
  return std::isfinite(q.x) && std::isfinite(q.y) && std::isfinite(q.z) && std::isfinite(q.w);
}

void set_why(std::string* why, const std::string& text) {
  if (why) *why = text;
}

// Appends values in an archive's byte order.
struct ArchiveWriter {
  vn::Array<u8>& out;
  bool swap;
  void u8_(u8 v) { vn::array::push(out, v); }
  void u32_(u32 v) {
    if (swap) v = __builtin_bswap32(v);
    vn::array::append(out, (const u8*)&v, 4);
  }
  void i16_(i16 v) {
    u16 u = (u16)v;
    if (swap) u = __builtin_bswap16(u);
    vn::array::append(out, (const u8*)&u, 2);
  }
  void f32_(f32 v) { u32_(std::bit_cast<u32>(v)); }
  void lanes(const glm::vec4& v) {
    for (i32 i = 0; i < 4; ++i) f32_(v[i]);
  }
  void text(const char* s, u32 n) {
    u32_(n);
    vn::array::append(out, (const u8*)s, n);
  }
  void head(ByteOrder order, const char* tag, u64 tag_bytes, u32 version) {
    u8_((u8)order);
    vn::array::append(out, (const u8*)tag, tag_bytes);
    u32_(version);
  }
};

// A name of `n` bytes from the reader, appended to `names` with its zero byte.
bool read_name(ArchiveReader& in, vn::Array<char>& names, const char* what) {
  u32 n = 0;
  const u8* p = nullptr;
  if (!in.u32_(n) || !in.bytes().bytes(p, n, "a name reaches past the end")) return false;
  if (memchr(p, 0, n)) return in.fail(std::string(what) + " holds a zero byte");
  vn::array::append(names, (const char*)p, n);
  vn::array::push(names, '\0');
  return true;
}

bool read_vec3(ArchiveReader& in, glm::vec3& v) { return in.f32_(v.x) && in.f32_(v.y) && in.f32_(v.z); }

// Keys of one kind for every track, checked against the duration.
template <typename Key>
bool read_keys(ArchiveReader& in, const vn::Array<Track>& tracks, u32 Track::*first, u32 Track::*count, f32 duration,
               vn::Array<Key>& keys) {
  for (const Track& t : tracks) {
    f32 previous = 0.0f;
    for (u32 k = 0; k < t.*count; ++k) {
      Key& key = keys.items[t.*first + k];
      if (!in.f32_(key.time)) return false;
      if constexpr (std::is_same_v<Key, QuatKey>) {
        if (!in.f32_(key.value.x) || !in.f32_(key.value.y) || !in.f32_(key.value.z) || !in.f32_(key.value.w))
          return false;
        if (!finite4(key.value)) return in.fail("a key value is not finite");
      } else {
        if (!read_vec3(in, key.value)) return false;
        if (!finite3(key.value)) return in.fail("a key value is not finite");
      }
      if (!std::isfinite(key.time) || key.time < 0.0f || key.time > duration)
        return in.fail("a key time lies outside the duration");
      if (key.time < previous) return in.fail("key times are not ascending");
      previous = key.time;
    }
  }
  return true;
}

// The matrix T x R x S of one lane.
inline glm::mat4 compose(const SoaTransform& b, i32 k) {
  const f32 x = b.rotation.x[k], y = b.rotation.y[k], z = b.rotation.z[k], w = b.rotation.w[k];
  const f32 sx = b.scale.x[k], sy = b.scale.y[k], sz = b.scale.z[k];
  const f32 xx = x * x, yy = y * y, zz = z * z, xy = x * y, xz = x * z, yz = y * z, wx = w * x, wy = w * y,
            wz = w * z;
  glm::mat4 m;
  m[0] = glm::vec4((1.0f - 2.0f * (yy + zz)) * sx, 2.0f * (xy + wz) * sx, 2.0f * (xz - wy) * sx, 0.0f);
  m[1] = glm::vec4(2.0f * (xy - wz) * sy, (1.0f - 2.0f * (xx + zz)) * sy, 2.0f * (yz + wx) * sy, 0.0f);
  m[2] = glm::vec4(2.0f * (xz + wy) * sz, 2.0f * (yz - wx) * sz, (1.0f - 2.0f * (xx + yy)) * sz, 0.0f);
  m[3] = glm::vec4(b.translation.x[k], b.translation.y[k], b.translation.z[k], 1.0f);
  return m;
}

}  // namespace

// --- lanes --------------------------------------------------------------------------------

Transform soa_get(const SoaTransform& b, i32 k) {
  Transform t;
  t.translation = glm::vec3(b.translation.x[k], b.translation.y[k], b.translation.z[k]);
  t.rotation = glm::quat(b.rotation.w[k], b.rotation.x[k], b.rotation.y[k], b.rotation.z[k]);
  t.scale = glm::vec3(b.scale.x[k], b.scale.y[k], b.scale.z[k]);
  return t;
}

void soa_set(SoaTransform& b, i32 k, const Transform& t) {
  b.translation.x[k] = t.translation.x;
  b.translation.y[k] = t.translation.y;
  b.translation.z[k] = t.translation.z;
  b.rotation.x[k] = t.rotation.x;
  b.rotation.y[k] = t.rotation.y;
  b.rotation.z[k] = t.rotation.z;
  b.rotation.w[k] = t.rotation.w;
  b.scale.x[k] = t.scale.x;
  b.scale.y[k] = t.scale.y;
  b.scale.z[k] = t.scale.z;
}

SoaTransform soa_identity() {
  SoaTransform b;
  b.translation = {glm::vec4(0.0f), glm::vec4(0.0f), glm::vec4(0.0f)};
  b.rotation = {glm::vec4(0.0f), glm::vec4(0.0f), glm::vec4(0.0f), glm::vec4(1.0f)};
  b.scale = {glm::vec4(1.0f), glm::vec4(1.0f), glm::vec4(1.0f)};
  return b;
}

void Skeleton::clear() {
  vn::array::set_capacity(parents, 0);
  vn::array::set_capacity(rest, 0);
  vn::array::set_capacity(name_offsets, 0);
  vn::array::set_capacity(names, 0);
}

void Animation::clear() {
  duration = 0.0f;
  vn::array::set_capacity(tracks, 0);
  vn::array::set_capacity(translations, 0);
  vn::array::set_capacity(rotations, 0);
  vn::array::set_capacity(scales, 0);
  vn::array::set_capacity(name, 0);
}

// --- raw forms ----------------------------------------------------------------------------

bool RawSkeleton::validate(std::string* why) const {
  if (joints.size() > (size_t)kMaxJoints) {
    set_why(why, "too many joints (" + std::to_string(joints.size()) + ", at most 1024)");
    return false;
  }
  for (size_t j = 0; j < joints.size(); ++j) {
    const RawJoint& joint = joints[j];
    if (joint.parent != kNoParent && (joint.parent < 0 || (size_t)joint.parent >= j)) {
      set_why(why, "the parent of joint " + std::to_string(j) + " is not an earlier joint");
      return false;
    }
    if (joint.name.find('\0') != std::string::npos) {
      set_why(why, "the name of joint " + std::to_string(j) + " holds a zero byte");
      return false;
    }
    if (!finite3(joint.transform.translation) || !finite4(joint.transform.rotation) ||
        !finite3(joint.transform.scale)) {
      set_why(why, "the rest pose of joint " + std::to_string(j) + " is not finite");
      return false;
    }
  }
  return true;
}

bool RawAnimation::validate(std::string* why) const {
  if (!std::isfinite(duration) || duration <= 0.0f) {
    set_why(why, "the duration is not a finite number above 0");
    return false;
  }
  if (tracks.size() > (size_t)kMaxJoints) {
    set_why(why, "too many tracks (" + std::to_string(tracks.size()) + ", at most 1024)");
    return false;
  }
  if (name.find('\0') != std::string::npos) {
    set_why(why, "the name holds a zero byte");
    return false;
  }
  auto keys_ok = [&](const auto& keys, size_t track) {
    f32 previous = 0.0f;
    for (const auto& key : keys) {
      bool finite;
      if constexpr (std::is_same_v<std::decay_t<decltype(key)>, QuatKey>)
        finite = finite4(key.value);
      else
        finite = finite3(key.value);
      if (!finite || !std::isfinite(key.time) || key.time < 0.0f || key.time > duration || key.time < previous) {
        set_why(why, "track " + std::to_string(track) +
                         " has a key that is not finite, lies outside the duration or is out of order");
        return false;
      }
      previous = key.time;
    }
    return true;
  };
  for (size_t t = 0; t < tracks.size(); ++t)
    if (!keys_ok(tracks[t].translations, t) || !keys_ok(tracks[t].rotations, t) || !keys_ok(tracks[t].scales, t))
      return false;
  return true;
}

bool build_skeleton(const RawSkeleton& raw, Skeleton& out, std::string* why) {
  out.clear();
  if (!raw.validate(why)) return false;
  i32 n = (i32)raw.joints.size();
  vn::array::resize(out.parents, (u64)n);
  vn::array::resize(out.name_offsets, (u64)n);
  vn::array::resize(out.rest, (u64)soa_count(n));
  for (SoaTransform& b : out.rest) b = soa_identity();
  for (i32 j = 0; j < n; ++j) {
    const RawJoint& joint = raw.joints[(size_t)j];
    out.parents.items[j] = (i16)joint.parent;
    out.name_offsets.items[j] = (u32)out.names.count;
    vn::array::append(out.names, joint.name.data(), joint.name.size());
    vn::array::push(out.names, '\0');
    Transform t = joint.transform;
    t.rotation = glm::normalize(t.rotation);
    soa_set(out.rest.items[j / 4], j % 4, t);
  }
  return true;
}

bool build_animation(const RawAnimation& raw, Animation& out, std::string* why) {
  out.clear();
  if (!raw.validate(why)) return false;
  out.duration = raw.duration;
  if (!raw.name.empty()) {
    vn::array::append(out.name, raw.name.data(), raw.name.size());
    vn::array::push(out.name, '\0');
  }
  for (const RawTrack& rt : raw.tracks) {
    Track t{(u32)out.translations.count, (u32)rt.translations.size(), (u32)out.rotations.count,
            (u32)rt.rotations.size(),    (u32)out.scales.count,       (u32)rt.scales.size()};
    vn::array::append(out.translations, rt.translations.data(), rt.translations.size());
    for (QuatKey key : rt.rotations) {
      key.value = glm::normalize(key.value);
      vn::array::push(out.rotations, key);
    }
    vn::array::append(out.scales, rt.scales.data(), rt.scales.size());
    vn::array::push(out.tracks, t);
  }
  return true;
}

// --- archives -----------------------------------------------------------------------------

void write_skeleton(const Skeleton& s, vn::Array<u8>& out, ByteOrder order) {
  ArchiveWriter w{out, order != kNative};
  w.head(order, kSkeletonTag, kSkeletonTagBytes, kSkeletonVersion);
  i32 n = s.joint_count();
  w.u32_((u32)n);
  for (i32 j = 0; j < n; ++j) w.i16_(s.parents.items[j]);
  for (i32 j = 0; j < n; ++j) {
    const char* name = s.name(j);
    w.text(name, (u32)strlen(name));
  }
  for (const SoaTransform& b : s.rest) {
    w.lanes(b.translation.x), w.lanes(b.translation.y), w.lanes(b.translation.z);
    w.lanes(b.rotation.x), w.lanes(b.rotation.y), w.lanes(b.rotation.z), w.lanes(b.rotation.w);
    w.lanes(b.scale.x), w.lanes(b.scale.y), w.lanes(b.scale.z);
  }
}

void write_animation(const Animation& a, vn::Array<u8>& out, ByteOrder order) {
  ArchiveWriter w{out, order != kNative};
  w.head(order, kAnimationTag, kAnimationTagBytes, kAnimationVersion);
  w.f32_(a.duration);
  w.u32_((u32)a.tracks.count);
  const char* name = a.name_text();
  w.text(name, (u32)strlen(name));
  for (const Track& t : a.tracks) {
    w.u32_(t.translation_count);
    w.u32_(t.rotation_count);
    w.u32_(t.scale_count);
  }
  auto float3_keys = [&](const vn::Array<Float3Key>& keys, u32 Track::*first, u32 Track::*count) {
    for (const Track& t : a.tracks)
      for (u32 k = 0; k < t.*count; ++k) {
        const Float3Key& key = keys.items[t.*first + k];
        w.f32_(key.time), w.f32_(key.value.x), w.f32_(key.value.y), w.f32_(key.value.z);
      }
  };
  float3_keys(a.translations, &Track::translation_first, &Track::translation_count);
  for (const Track& t : a.tracks)
    for (u32 k = 0; k < t.rotation_count; ++k) {
      const QuatKey& key = a.rotations.items[t.rotation_first + k];
      w.f32_(key.time), w.f32_(key.value.x), w.f32_(key.value.y), w.f32_(key.value.z), w.f32_(key.value.w);
    }
  float3_keys(a.scales, &Track::scale_first, &Track::scale_count);
}

bool ArchiveReader::open() {
  u8 mark = 0;
  if (!in_.u8_(mark)) return false;
  if (mark > 1) return in_.fail("an unknown byte-order mark");
  swap_ = (ByteOrder)mark != kNative;
  return true;
}

bool ArchiveReader::peek_tag(const char* tag, u64 bytes_with_zero) const {
  return in_.ok() && in_.remaining() >= bytes_with_zero && memcmp(in_.here(), tag, bytes_with_zero) == 0;
}

bool ArchiveReader::u32_(u32& v) {
  if (!in_.u32_(v)) return false;
  if (swap_) v = __builtin_bswap32(v);
  return true;
}

bool ArchiveReader::i16_(i16& v) {
  u16 u = 0;
  if (!in_.u16_(u)) return false;
  if (swap_) u = __builtin_bswap16(u);
  v = (i16)u;
  return true;
}

bool ArchiveReader::f32_(f32& v) {
  u32 u = 0;
  if (!u32_(u)) return false;
  v = std::bit_cast<f32>(u);
  return true;
}

bool load_skeleton_body(ArchiveReader& in, u32 version, Skeleton& out) {
  if (version != kSkeletonVersion)
    return in.fail("skeleton version " + std::to_string(version) + " is not one this engine reads");
  u32 n = 0;
  if (!in.u32_(n)) return false;
  if (n > (u32)kMaxJoints) return in.fail("too many joints (" + std::to_string(n) + ", at most 1024)");
  // Each joint takes its parent and name length; the rest poses take whole blocks.
  u64 least = (u64)n * 6 + (u64)soa_count((i32)n) * kSoaBytes;
  if (least > in.bytes().remaining()) return in.fail(std::to_string(n) + " joints do not fit in the bytes left");
  Skeleton s(out.parents.allocator);
  vn::array::resize(s.parents, n);
  vn::array::resize(s.name_offsets, n);
  vn::array::resize(s.rest, (u64)soa_count((i32)n));
  if (s.parents.count != n || s.name_offsets.count != n || s.rest.count != (u64)soa_count((i32)n))
    return in.fail("out of memory");
  for (u32 j = 0; j < n; ++j) {
    i16 parent = 0;
    if (!in.i16_(parent)) return false;
    if (parent != kNoParent && (parent < 0 || (u32)parent >= j))
      return in.fail("the parent of joint " + std::to_string(j) + " is not an earlier joint");
    s.parents.items[j] = parent;
  }
  for (u32 j = 0; j < n; ++j) {
    s.name_offsets.items[j] = (u32)s.names.count;
    if (!read_name(in, s.names, "a joint name")) return false;
  }
  for (SoaTransform& b : s.rest) {
    glm::vec4* lanes[10] = {&b.translation.x, &b.translation.y, &b.translation.z, &b.rotation.x, &b.rotation.y,
                            &b.rotation.z,    &b.rotation.w,    &b.scale.x,       &b.scale.y,    &b.scale.z};
    for (glm::vec4* v : lanes)
      for (i32 i = 0; i < 4; ++i) {
        if (!in.f32_((*v)[i])) return false;
        if (!std::isfinite((*v)[i])) return in.fail("a rest pose value is not finite");
      }
  }
  out = std::move(s);
  return true;
}

bool load_animation_body(ArchiveReader& in, u32 version, Animation& out) {
  if (version != kAnimationVersion)
    return in.fail("animation version " + std::to_string(version) + " is not one this engine reads");
  f32 duration = 0.0f;
  u32 n = 0;
  if (!in.f32_(duration)) return false;
  if (!std::isfinite(duration) || duration < 0.0f) return in.fail("the duration is not a finite number");
  if (!in.u32_(n)) return false;
  if (n > (u32)kMaxJoints) return in.fail("too many tracks (" + std::to_string(n) + ", at most 1024)");
  Animation a(out.tracks.allocator);
  a.duration = duration;
  {
    vn::Array<char> name(out.tracks.allocator);
    if (!read_name(in, name, "the animation name")) return false;
    if (name.count > 1) a.name = std::move(name);
  }
  if ((u64)n * 12 > in.bytes().remaining()) return in.fail(std::to_string(n) + " tracks do not fit in the bytes left");
  vn::array::resize(a.tracks, n);
  if (a.tracks.count != n) return in.fail("out of memory");
  u64 totals[3] = {0, 0, 0};
  for (Track& t : a.tracks) {
    if (!in.u32_(t.translation_count) || !in.u32_(t.rotation_count) || !in.u32_(t.scale_count)) return false;
    t.translation_first = (u32)totals[0];
    t.rotation_first = (u32)totals[1];
    t.scale_first = (u32)totals[2];
    totals[0] += t.translation_count;
    totals[1] += t.rotation_count;
    totals[2] += t.scale_count;
  }
  // Each total is below 2^42, so the sum cannot overflow.
  u64 need = totals[0] * kFloat3KeyBytes + totals[1] * kQuatKeyBytes + totals[2] * kFloat3KeyBytes;
  if (need > in.bytes().remaining()) return in.fail("the keys do not fit in the bytes left");
  vn::array::resize(a.translations, totals[0]);
  vn::array::resize(a.rotations, totals[1]);
  vn::array::resize(a.scales, totals[2]);
  if (a.translations.count != totals[0] || a.rotations.count != totals[1] || a.scales.count != totals[2])
    return in.fail("out of memory");
  if (!read_keys(in, a.tracks, &Track::translation_first, &Track::translation_count, duration, a.translations) ||
      !read_keys(in, a.tracks, &Track::rotation_first, &Track::rotation_count, duration, a.rotations) ||
      !read_keys(in, a.tracks, &Track::scale_first, &Track::scale_count, duration, a.scales))
    return false;
  out = std::move(a);
  return true;
}

namespace {

bool begins_with_tag(ArchiveReader& in, const char* tag, u64 tag_bytes) { return in.open() && in.peek_tag(tag, tag_bytes); }

template <typename Object, typename LoadFn>
ArchiveResult read_archive(const u8* bytes, u64 size, Object& out, std::string* why, const char* tag, u64 tag_bytes,
                           LoadFn load) {
  out.clear();
  ArchiveReader in(bytes, size);
  if (!begins_with_tag(in, tag, tag_bytes)) {
    set_why(why, in.error().empty() ? "the data does not begin with the tag" : in.error());
    return ArchiveResult::wrong_tag;
  }
  u32 version = 0;
  if (!in.skip(tag_bytes) || !in.u32_(version) || !load(in, version, out)) {
    set_why(why, in.error());
    out.clear();
    return ArchiveResult::refused;
  }
  if (!in.bytes().at_end()) {
    in.fail("bytes after the object");
    set_why(why, in.error());
    out.clear();
    return ArchiveResult::refused;
  }
  return ArchiveResult::ok;
}

}  // namespace

bool archive_begins(const u8* bytes, u64 length, bool skeleton) {
  ArchiveReader in(bytes, length);
  return skeleton ? begins_with_tag(in, kSkeletonTag, kSkeletonTagBytes)
                  : begins_with_tag(in, kAnimationTag, kAnimationTagBytes);
}

ArchiveResult read_skeleton(const u8* bytes, u64 size, Skeleton& out, std::string* why) {
  return read_archive(bytes, size, out, why, kSkeletonTag, kSkeletonTagBytes, load_skeleton_body);
}

ArchiveResult read_animation(const u8* bytes, u64 size, Animation& out, std::string* why) {
  return read_archive(bytes, size, out, why, kAnimationTag, kAnimationTagBytes, load_animation_body);
}

// --- local to model -----------------------------------------------------------------------

bool LocalToModelJob::validate() const {
  if (!skeleton) return false;
  i32 n = skeleton->joint_count();
  if (input_count < (u64)soa_count(n) || output_count < (u64)n) return false;
  if (n > 0 && (!input || !output)) return false;
  if (from < kNoParent || (from != kNoParent && from >= n)) return false;
  return to >= kNoParent;
}

bool LocalToModelJob::run() const {
  if (!validate()) return false;
  const i32 n = skeleton->joint_count();
  const i32 last = to < n - 1 ? to : n - 1;
  const i16* parents = skeleton->parents.items;
  const glm::mat4 identity(1.0f);
  const glm::mat4& base = root ? *root : identity;
  auto compute = [&](i32 j) {
    const glm::mat4 local = compose(input[j >> 2], j & 3);
    const i32 p = parents[j];
    output[j] = (p == kNoParent ? base : output[p]) * local;
  };
  if (from == kNoParent) {
    for (i32 j = 0; j <= last; ++j) compute(j);
    return true;
  }
  // Joints below `from`: parents come first, so one pass marks them.
  u8 below[kMaxJoints];
  memset(below + from, 0, (size_t)(n - from));
  below[from] = 1;
  if (!from_excluded && from <= last) compute(from);
  for (i32 j = from + 1; j <= last; ++j) {
    const i32 p = parents[j];
    if (p < from || !below[p]) continue;
    below[j] = 1;
    compute(j);
  }
  return true;
}

// --- inverse kinematics -------------------------------------------------------------------

namespace {

constexpr f32 kUnitTolerance = 1e-3f;
constexpr f32 kTiny = 1e-6f;

bool unit(const glm::vec3& v) { return std::fabs(glm::length(v) - 1.0f) <= kUnitTolerance; }
bool finite_matrix(const glm::mat4& m) {
  for (i32 c = 0; c < 4; ++c)
    for (i32 r = 0; r < 4; ++r)
      if (!std::isfinite(m[c][r])) return false;
  return true;
}

// The rotation of a model matrix, its columns normalised (a zero column stays zero).
glm::quat matrix_rotation(const glm::mat4& m) {
  glm::mat3 axes;
  for (i32 c = 0; c < 3; ++c) {
    glm::vec3 column(m[c]);
    f32 length = glm::length(column);
    axes[c] = length > 0.0f ? column / length : glm::vec3(0.0f);
  }
  return glm::normalize(glm::quat_cast(axes));
}

// The identity blended towards q by w in [0, 1] along the shorter arc.
glm::quat weighted(glm::quat q, f32 w) {
  if (w >= 1.0f) return q;
  if (q.w < 0.0f) q = -q;
  return glm::normalize(glm::slerp(glm::quat(1.0f, 0.0f, 0.0f, 0.0f), q, std::max(w, 0.0f)));
}

// The signed angle about unit `axis` from `a` to `b`, both projected onto the plane normal to
// it; false when either projection is too short to say.
bool plane_angle(const glm::vec3& axis, const glm::vec3& a, const glm::vec3& b, f32& angle) {
  const glm::vec3 pa = a - axis * glm::dot(a, axis), pb = b - axis * glm::dot(b, axis);
  const f32 la = glm::length(pa), lb = glm::length(pb);
  if (la <= kTiny || lb <= kTiny) return false;
  angle = std::atan2(glm::dot(glm::cross(pa, pb), axis) / (la * lb), glm::dot(pa, pb) / (la * lb));
  return true;
}

}  // namespace

glm::quat rotation_between(const glm::vec3& from, const glm::vec3& to) {
  constexpr f32 eps = 1.1920929e-7f;
  const f32 c = glm::dot(from, to);
  if (c >= 1.0f - eps) return glm::quat(1.0f, 0.0f, 0.0f, 0.0f);
  if (c < -1.0f + eps) {
    glm::vec3 axis = glm::cross(glm::vec3(0.0f, 0.0f, 1.0f), from);
    if (glm::dot(axis, axis) < eps) axis = glm::cross(glm::vec3(1.0f, 0.0f, 0.0f), from);
    return glm::angleAxis(glm::pi<f32>(), glm::normalize(axis));
  }
  const glm::vec3 axis = glm::cross(from, to);
  const f32 s = std::sqrt((1.0f + c) * 2.0f);
  return glm::quat(s * 0.5f, axis.x / s, axis.y / s, axis.z / s);
}

bool AimIkJob::validate() const {
  if (!joint || !joint_correction || !unit(forward) || !unit(up)) return false;
  return finite3(target) && finite3(offset) && finite3(pole_vector) && std::isfinite(twist_angle) &&
         std::isfinite(weight) && finite_matrix(*joint);
}

bool AimIkJob::run() const {
  if (!validate()) return false;
  const glm::quat identity(1.0f, 0.0f, 0.0f, 0.0f);
  *joint_correction = identity;
  if (reached) *reached = false;
  const glm::mat4 inverse = glm::inverse(*joint);
  const glm::vec3 t(inverse * glm::vec4(target, 1.0f));
  const f32 distance = glm::length(t);
  if (!std::isfinite(distance) || distance <= kTiny) return true;
  // The point of the ray as far from the joint as the target: o + s f with |o + s f| = |t|.
  const f32 b = glm::dot(offset, forward);
  const f32 disc = b * b - glm::dot(offset, offset) + distance * distance;
  if (disc < 0.0f) return true;
  const glm::vec3 along = offset + forward * (-b + std::sqrt(disc));
  const f32 along_length = glm::length(along);
  if (along_length <= kTiny) return true;
  const glm::vec3 aim = t / distance;
  const glm::quat turn = rotation_between(along / along_length, aim);
  // Roll about the aim: the turned up axis towards the pole, then the twist.
  const glm::vec3 pole(inverse * glm::vec4(pole_vector, 0.0f));
  f32 roll = 0.0f;
  if (!plane_angle(aim, turn * up, pole, roll)) roll = 0.0f;
  const glm::quat correction = glm::normalize(glm::angleAxis(roll + twist_angle, aim) * turn);
  *joint_correction = weighted(correction, weight);
  if (reached) *reached = weight >= 1.0f;
  return true;
}

bool TwoBoneIkJob::validate() const {
  if (!start_joint || !mid_joint || !end_joint || !start_joint_correction || !mid_joint_correction) return false;
  if (!unit(mid_axis)) return false;
  return finite3(target) && finite3(pole_vector) && std::isfinite(weight) && std::isfinite(twist_angle) &&
         std::isfinite(soften) && finite_matrix(*start_joint) && finite_matrix(*mid_joint) && finite_matrix(*end_joint);
}

bool TwoBoneIkJob::run() const {
  if (!validate()) return false;
  const glm::quat identity(1.0f, 0.0f, 0.0f, 0.0f);
  *start_joint_correction = identity;
  *mid_joint_correction = identity;
  if (reached) *reached = false;
  const glm::vec3 s((*start_joint)[3]), m((*mid_joint)[3]), e((*end_joint)[3]);
  const f32 a = glm::length(m - s), b = glm::length(e - m);
  const glm::vec3 to_target = target - s;
  const f32 d = glm::length(to_target);
  if (a <= kTiny || b <= kTiny || d <= kTiny) return true;
  const f32 span = a + b;

  // The reach: the target's distance, softened over the last stretch, within what the bones span.
  f32 reach = d;
  const f32 ratio = std::clamp(soften, 0.0f, 1.0f);
  const f32 soft_start = span * ratio, soft_length = span - soft_start;
  if (ratio < 1.0f && d > soft_start && soft_length > kTiny)
    reach = soft_start + soft_length * (1.0f - std::exp(-(d - soft_start) / soft_length));
  reach = std::clamp(reach, std::fabs(a - b), span);

  // The middle joint: its inner angle from the law of cosines, turned about its axis.
  const glm::vec3 u = (s - m) / a, v = (e - m) / b;
  const f32 current = std::acos(std::clamp(glm::dot(u, v), -1.0f, 1.0f));
  const f32 wanted = std::acos(std::clamp((a * a + b * b - reach * reach) / (2.0f * a * b), -1.0f, 1.0f));
  const glm::quat mid_rotation = matrix_rotation(*mid_joint);
  const glm::vec3 axis = glm::normalize(mid_rotation * mid_axis);
  const f32 side = glm::dot(glm::cross(u, v), axis) < 0.0f ? -1.0f : 1.0f;
  const f32 bend = (wanted - current) * side;
  const glm::quat mid_model = glm::angleAxis(bend, axis);
  const glm::vec3 end_bent = m + mid_model * (e - m);

  // The start joint: the bent end onto the line to the target, then the middle joint towards
  // the pole about that line, then the twist.
  const glm::vec3 line = to_target / d;
  const glm::vec3 reach_now = end_bent - s;
  const f32 reach_now_length = glm::length(reach_now);
  glm::quat start_model = reach_now_length > kTiny ? rotation_between(reach_now / reach_now_length, line) : identity;
  f32 roll = 0.0f;
  if (!plane_angle(line, start_model * (m - s), pole_vector, roll)) roll = 0.0f;
  start_model = glm::normalize(glm::angleAxis(roll + twist_angle, line) * start_model);

  const glm::quat start_rotation = matrix_rotation(*start_joint);
  const glm::quat start_local = glm::normalize(glm::inverse(start_rotation) * start_model * start_rotation);
  const glm::quat mid_local = glm::angleAxis(bend, glm::normalize(mid_axis));
  *start_joint_correction = weighted(start_local, weight);
  *mid_joint_correction = weighted(mid_local, weight);
  if (reached) {
    const glm::vec3 end_now = s + start_model * reach_now;
    *reached = weight >= 1.0f && glm::length(end_now - target) <= 1e-3f * span;
  }
  return true;
}

// --- sampling and blending ----------------------------------------------------------------

void SamplingContext::resize(i32 max_tracks) {
  const u64 n = max_tracks > 0 ? (u64)max_tracks * 3 : 0;
  vn::array::resize(cursors, n);
  for (u32& c : cursors) c = 0;
  animation = nullptr;
}

namespace {

// The key pair around `time` in keys [first, first + count): the index of the left key, found
// from the cursor onwards when time has not gone back past it.
template <typename Key>
u32 key_at(const Key* keys, u32 count, f32 time, u32& cursor) {
  u32 i = cursor < count ? cursor : 0;
  if (keys[i].time > time) i = 0;
  while (i + 1 < count && keys[i + 1].time <= time) ++i;
  cursor = i;
  return i;
}

glm::vec3 sample_float3(const Float3Key* keys, u32 count, f32 time, u32& cursor, const glm::vec3& none) {
  if (count == 0) return none;
  if (time <= keys[0].time) return keys[0].value;
  if (time >= keys[count - 1].time) return keys[count - 1].value;
  const u32 i = key_at(keys, count, time, cursor);
  const f32 span = keys[i + 1].time - keys[i].time;
  const f32 f = span > 0.0f ? (time - keys[i].time) / span : 0.0f;
  return glm::mix(keys[i].value, keys[i + 1].value, f);
}

glm::quat nlerp(const glm::quat& a, glm::quat b, f32 f) {
  if (glm::dot(a, b) < 0.0f) b = -b;
  const glm::quat q = a * (1.0f - f) + b * f;
  const f32 len = glm::length(q);
  return len > 0.0f ? q / len : glm::quat(1.0f, 0.0f, 0.0f, 0.0f);
}

glm::quat sample_quat(const QuatKey* keys, u32 count, f32 time, u32& cursor) {
  if (count == 0) return glm::quat(1.0f, 0.0f, 0.0f, 0.0f);
  if (time <= keys[0].time) return keys[0].value;
  if (time >= keys[count - 1].time) return keys[count - 1].value;
  const u32 i = key_at(keys, count, time, cursor);
  const f32 span = keys[i + 1].time - keys[i].time;
  const f32 f = span > 0.0f ? (time - keys[i].time) / span : 0.0f;
  return nlerp(keys[i].value, keys[i + 1].value, f);
}

}  // namespace

bool SamplingJob::validate() const {
  if (!animation || !context || !output) return false;
  const i32 tracks = animation->track_count();
  return context->max_tracks() >= tracks && output_count >= (u64)soa_count(tracks);
}

bool SamplingJob::run() const {
  if (!validate()) return false;
  const Animation& a = *animation;
  if (context->animation != &a) {
    for (u32& c : context->cursors) c = 0;
    context->animation = &a;
  }
  f32 r = std::isnan(ratio) ? 0.0f : std::clamp(ratio, 0.0f, 1.0f);
  const f32 time = a.duration > 0.0f ? r * a.duration : 0.0f;
  const i32 tracks = a.track_count();
  for (i32 b = 0; b < soa_count(tracks); ++b) output[b] = soa_identity();
  u32* cursor = context->cursors.items;
  for (i32 j = 0; j < tracks; ++j) {
    const Track& t = a.tracks.items[j];
    Transform out;
    out.translation = sample_float3(a.translations.items + t.translation_first, t.translation_count, time, cursor[j * 3],
                                    glm::vec3(0.0f));
    out.rotation = sample_quat(a.rotations.items + t.rotation_first, t.rotation_count, time, cursor[j * 3 + 1]);
    out.scale = sample_float3(a.scales.items + t.scale_first, t.scale_count, time, cursor[j * 3 + 2], glm::vec3(1.0f));
    soa_set(output[j >> 2], j & 3, out);
  }
  return true;
}

bool BlendingJob::validate() const {
  if (!rest_pose || !output || !(threshold > 0.0f) || !std::isfinite(threshold)) return false;
  if (output_count < rest_count) return false;
  for (u64 i = 0; i < layer_count; ++i) {
    const BlendingLayer& l = layers[i];
    if (!(l.weight > 0.0f) || !std::isfinite(l.weight)) continue;
    if (!l.transform || l.transform_count < rest_count) return false;
  }
  return true;
}

bool BlendingJob::run() const {
  if (!validate()) return false;
  for (u64 b = 0; b < rest_count; ++b) {
    for (i32 k = 0; k < 4; ++k) {
      glm::vec3 translation(0.0f), scale(0.0f);
      glm::quat rotation(0.0f, 0.0f, 0.0f, 0.0f), first(0.0f, 0.0f, 0.0f, 0.0f);
      f32 total = 0.0f;
      bool any = false;
      auto add = [&](const Transform& t, f32 w) {
        glm::quat q = t.rotation;
        if (!any) first = q;
        else if (glm::dot(first, q) < 0.0f) q = -q;
        any = true;
        translation += t.translation * w;
        scale += t.scale * w;
        rotation = rotation + q * w;
        total += w;
      };
      for (u64 i = 0; i < layer_count; ++i) {
        const BlendingLayer& l = layers[i];
        if (!(l.weight > 0.0f) || !std::isfinite(l.weight)) continue;
        add(soa_get(l.transform[b], k), l.weight);
      }
      if (total < threshold) add(soa_get(rest_pose[b], k), threshold - total);
      Transform out;
      out.translation = translation / total;
      out.scale = scale / total;
      const f32 len = glm::length(rotation);
      out.rotation = len > 0.0f ? rotation / len : glm::quat(1.0f, 0.0f, 0.0f, 0.0f);
      soa_set(output[b], k, out);
    }
  }
  return true;
}

}  // namespace vorn::skeletal
