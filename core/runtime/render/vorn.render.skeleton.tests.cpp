// The skeletal-animation objects on the null device: archives (byte orders, wrong tags,
// truncations, refused bodies), the local-to-model job, raw forms, the skeleton, clip,
// retarget-map and constraint loaders, poses and their bone queries, skins, pose graphs, and
// a shutdown with everything alive.

#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/quaternion.hpp>

#include "core/runtime/assets/vorn.assets.build.h"
#include "core/runtime/assets/vorn.assets.tests.h"
#include "core/runtime/io/vorn.io.h"
#include "core/runtime/render/vorn.render.basis.row.h"
#include "core/runtime/render/vorn.render.skeleton.h"
#include "core/runtime/render/vorn.render.skeleton.testing.h"
#include "core/runtime/render/vorn.render.tests.h"
#include "core/runtime/blocks/vorn.blocks.h"
#include "core/runtime/test/vorn.test.h"
#include "core/runtime/test/vorn.test.support.h"

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("render.skeletal");

namespace {

using namespace vorn;
using namespace vorn::render;
using skeletal::ByteOrder;
using render::test::sk_id;
using render::test::skeleton_bytes;
using render::test::xf;

bool near(f32 a, f32 b, f32 eps = 1e-4f) { return std::fabs(a - b) <= eps; }
bool near3(const glm::vec3& a, const glm::vec3& b, f32 eps = 1e-4f) {
  return near(a.x, b.x, eps) && near(a.y, b.y, eps) && near(a.z, b.z, eps);
}
bool near_mat(const glm::mat4& a, const glm::mat4& b, f32 eps = 1e-4f) {
  for (i32 c = 0; c < 4; ++c)
    for (i32 r = 0; r < 4; ++r)
      if (!near(a[c][r], b[c][r], eps)) return false;
  return true;
}

const glm::quat kQuarterZ = glm::angleAxis(glm::radians(90.0f), glm::vec3(0, 0, 1));

// root at the origin, mid one up and turned a quarter about z, tip one up from mid: the tip
// sits at (-1, 1, 0) with its x axis along +y.
skeletal::RawSkeleton chain3() {
  skeletal::RawSkeleton raw;
  raw.joints = {{"root", -1, xf({0, 0, 0})}, {"mid", 0, xf({0, 1, 0}, kQuarterZ)}, {"tip", 1, xf({0, 1, 0})}};
  return raw;
}

// A skeleton of n joints, each below the one before it (or a root every seventh joint).
skeletal::RawSkeleton long_chain(i32 n) {
  skeletal::RawSkeleton raw;
  for (i32 j = 0; j < n; ++j) {
    glm::quat q = glm::angleAxis(0.1f * (f32)(j % 5), glm::normalize(glm::vec3(1, (f32)(j % 3), 0.5f)));
    raw.joints.push_back({"j" + std::to_string(j), j % 7 == 0 ? -1 : j - 1,
                          xf({0.1f * (f32)j, 1.0f, -0.5f}, q, glm::vec3(1.0f + 0.01f * (f32)(j % 4)))});
  }
  return raw;
}

// An animation of `tracks` tracks over 2 seconds, two keys of each kind per track.
skeletal::RawAnimation raw_animation(i32 tracks) {
  skeletal::RawAnimation raw;
  raw.duration = 2.0f;
  raw.name = "walk";
  for (i32 t = 0; t < tracks; ++t) {
    skeletal::RawTrack track;
    track.translations = {{0.0f, {0, 0, 0}}, {2.0f, {0, (f32)t, 0}}};
    track.rotations = {{0.0f, glm::quat(1, 0, 0, 0)}, {1.0f, kQuarterZ}};
    track.scales = {{0.5f, {1, 1, 1}}};
    raw.tracks.push_back(track);
  }
  return raw;
}

std::vector<u8> animation_bytes(i32 tracks, ByteOrder order = ByteOrder::little) {
  skeletal::Animation a(vn::default_allocator());
  skeletal::build_animation(raw_animation(tracks), a);
  vn::Array<u8> out(vn::default_allocator());
  skeletal::write_animation(a, out, order);
  return std::vector<u8>(out.items, out.items + out.count);
}

// A private asset registry and a renderer on the null device.
struct Scene : render::test::SkeletalAssets {
  render::test::NullRenderer fx;
};

// ---------------------------------------------------------------------------

void archives_and_bone_queries() {
  Scene s;
  Skeleton skel = s.load(kSkeletonAssetType, "test: skeleton/chain", skeleton_bytes(chain3()));
  const skeletal::Skeleton* k = skeleton_get(skel);
  EXPECT("a layer-written 3-joint chain loads with its parents and names",
         k && k->joint_count() == 3 && k->parents[0] == -1 && k->parents[2] == 1 && std::string(k->name(1)) == "mid");
  Pose pose = pose_create();
  pose_set_skeleton(pose, skel);
  const ID32 kRoot = sk_id("root"), kMid = sk_id("mid"), kTip = sk_id("tip");
  EXPECT("bone positions are the chain's model-space joints",
         near3(pose_get_bone_pos(pose, kRoot), {0, 0, 0}) && near3(pose_get_bone_pos(pose, kMid), {0, 1, 0}) &&
             near3(pose_get_bone_pos(pose, kTip), {-1, 1, 0}));
  EXPECT("the tip's axes are turned a quarter about z",
         near3(pose_get_bone_right(pose, kTip), {0, 1, 0}) && near3(pose_get_bone_up(pose, kTip), {-1, 0, 0}) &&
             near3(pose_get_bone_forward(pose, kTip), {0, 0, 1}));
  glm::quat q = pose_get_bone_rotation(pose, kTip);
  EXPECT("rotation and Euler angles of the tip",
         std::fabs(glm::dot(q, kQuarterZ)) > 0.9999f &&
             near3(pose_get_bone_euler(pose, kTip), {0, 0, glm::radians(90.0f)}));
  EXPECT("a joint's local translation is relative to its parent",
         near3(pose_get_bone_pos_joint(pose, kTip), {0, 1, 0}));
  EXPECT("an unknown bone and a dead pose give the defaults",
         near3(pose_get_bone_pos(pose, sk_id("nose")), {0, 0, 0}) &&
             pose_get_bone_rotation(pose, sk_id("nose")) == glm::quat(1, 0, 0, 0) &&
             near3(pose_get_bone_up(0, kTip), {0, 0, 0}) && near3(pose_get_bone_euler(0, kTip), {0, 0, 0}));

  // The same archive written big-endian reads to the same skeleton.
  std::vector<u8> big = skeleton_bytes(chain3(), ByteOrder::big);
  skeletal::ArchiveReader reader(big.data(), big.size());
  Skeleton swapped = s.load(kSkeletonAssetType, "test: skeleton/big", big);
  const skeletal::Skeleton* b = skeleton_get(swapped);
  EXPECT("an archive in the other byte order is swapped and loads the same skeleton",
         reader.open() && reader.swapped() && big != skeleton_bytes(chain3()) && b && b->joint_count() == 3 &&
             b->parents[1] == 0 && std::string(b->name(2)) == "tip" &&
             memcmp(b->rest.items, k->rest.items, sizeof(skeletal::SoaTransform)) == 0);

  {
    vorn::test::LogCapture log(spdlog::level::err);
    Skeleton wrong = s.load(kSkeletonAssetType, "test: skeleton/wrong", animation_bytes(3));
    EXPECT("another object's tag gives the error line and an empty skeleton behind a live handle",
           log.has("vorn / assets / skeleton / failed to load test: skeleton/wrong, data doesn't contain a skeleton.") &&
               skeleton_valid(wrong) && skeleton_get(wrong)->joint_count() == 0);
  }
  Skeleton first = skel;
  Skeleton second = s.load(kSkeletonAssetType, "test: skeleton/chain", skeleton_bytes(chain3()));
  EXPECT("loading one asset twice gives two live handles; the asset names the second",
         first != second && skeleton_valid(first) && skeleton_valid(second) &&
             assets::get_handle(kSkeletonAssetType, sk_id("test: skeleton/chain")) == second);
  skeleton_destroy(first);
  EXPECT("a destroyed skeleton's handle is dead, the other stays", !skeleton_valid(first) && skeleton_valid(second));
}

// Every cut of a layer-written archive, and bodies that break one rule each.
void archive_refusals() {
  Scene s;
  const std::vector<u8> skel = skeleton_bytes(chain3()), anim = animation_bytes(3);
  bool all_refused = true, one_line_each = true, nothing_left = true;
  auto cut_case = [&](const std::vector<u8>& whole, bool skeleton, u64 n) {
    std::vector<u8> cut(whole.begin(), whole.begin() + (i64)n);
    vorn::test::CountingAllocator counting;
    {
      skeletal::Skeleton sk(&counting);
      skeletal::Animation an(&counting);
      auto result = skeleton ? skeletal::read_skeleton(n ? cut.data() : nullptr, n, sk, nullptr)
                             : skeletal::read_animation(n ? cut.data() : nullptr, n, an, nullptr);
      all_refused = all_refused && result != skeletal::ArchiveResult::ok && sk.joint_count() == 0 &&
                    an.track_count() == 0;
    }
    nothing_left = nothing_left && counting.alloc_count == counting.dealloc_count;
    vorn::test::LogCapture log(spdlog::level::warn);
    u32 h = s.load(skeleton ? kSkeletonAssetType : kClipAssetType, "test: cut", cut);
    bool empty = skeleton ? skeleton_get(h) && skeleton_get(h)->joint_count() == 0
                          : clip_data(h) && clip_data(h)->animation->track_count() == 0;
    all_refused = all_refused && empty;
    if (skeleton)
      skeleton_destroy(h);
    else
      clip_destroy(h);
    std::string text = log.text();
    i32 lines = 0;
    for (size_t at = text.find("vorn / "); at != std::string::npos; at = text.find("vorn / ", at + 1)) ++lines;
    one_line_each = one_line_each && lines == 1 && text.find("failed to load test: cut, data doesn't contain") != std::string::npos;
    s.kept.clear();
  };
  for (u64 n = 0; n < skel.size(); ++n) cut_case(skel, true, n);
  for (u64 n = 0; n < anim.size(); ++n) cut_case(anim, false, n);
  EXPECT("every truncation of a skeleton or animation archive is refused, leaving an empty object", all_refused);
  EXPECT("each truncation gives one error line", one_line_each);
  EXPECT("a refused read leaves nothing allocated", nothing_left);

  // One broken rule per case, written into a whole archive.
  auto u32_at = [](std::vector<u8>& b, u64 at, u32 v) { memcpy(b.data() + at, &v, 4); };
  const u64 kSkelBody = 1 + skeletal::kSkeletonTagBytes;  // the version's offset
  struct Case {
    const char* what;
    std::vector<u8> bytes;
    bool skeleton;
    const char* reason;
  };
  std::vector<Case> cases;
  {
    std::vector<u8> b = skel;
    b[0] = 7;
    cases.push_back({"an unknown byte-order mark", b, true, "unknown byte-order mark"});
  }
  {
    std::vector<u8> b = skel;
    u32_at(b, kSkelBody, 2);
    cases.push_back({"another version", b, true, "skeleton version 2"});
  }
  {
    std::vector<u8> b = skel;
    u32_at(b, kSkelBody + 4, 1025);
    cases.push_back({"1,025 joints", b, true, "too many joints (1025, at most 1024)"});
  }
  {
    std::vector<u8> b = skel;
    i16 self = 1;
    memcpy(b.data() + kSkelBody + 8 + 2, &self, 2);  // joint 1's parent: itself
    cases.push_back({"a parent that is not an earlier joint", b, true, "parent of joint 1 is not an earlier joint"});
  }
  {
    std::vector<u8> b = skel;
    b.push_back(0);
    cases.push_back({"a byte after the object", b, true, "bytes after the object"});
  }
  {
    std::vector<u8> b = anim;
    u32_at(b, 1 + skeletal::kAnimationTagBytes + 8, 5000);
    cases.push_back({"5,000 tracks", b, false, "too many tracks"});
  }
  {
    std::vector<u8> b = anim;
    f32 half = 0.5f;  // the keys at 1 and 2 seconds now lie past the end
    memcpy(b.data() + 1 + skeletal::kAnimationTagBytes + 4, &half, 4);
    cases.push_back({"keys past the duration", b, false, "key time lies outside the duration"});
  }
  for (const Case& c : cases) {
    std::string why;
    skeletal::Skeleton sk(vn::default_allocator());
    skeletal::Animation an(vn::default_allocator());
    auto result = c.skeleton ? skeletal::read_skeleton(c.bytes.data(), c.bytes.size(), sk, &why)
                             : skeletal::read_animation(c.bytes.data(), c.bytes.size(), an, &why);
    bool ok = result != skeletal::ArchiveResult::ok && why.find(c.reason) != std::string::npos &&
              sk.joint_count() == 0 && an.track_count() == 0;
    EXPECT(std::string("refused: ") + c.what, ok);
  }
}

void local_to_model() {
  vn::Allocator* a = vn::default_allocator();
  bool all = true;
  for (i32 n : {1, 5, 100, 1024}) {
    skeletal::Skeleton s(a);
    skeletal::build_skeleton(long_chain(n), s);
    std::vector<glm::mat4> models((size_t)n), plain((size_t)n);
    glm::mat4 root = glm::translate(glm::mat4(1.0f), glm::vec3(3, 0, 0));
    skeletal::LocalToModelJob job =
        skeletal::LocalToModelJob::whole(s, s.rest.items, s.rest.count, models.data(), models.size());
    job.root = &root;
    all = all && job.run();
    // The plain loop: parent times T x R x S.
    for (i32 j = 0; j < n; ++j) {
      skeletal::Transform t = skeletal::soa_get(s.rest.items[j / 4], j % 4);
      glm::mat4 local = glm::translate(glm::mat4(1.0f), t.translation) * glm::mat4_cast(t.rotation) *
                        glm::scale(glm::mat4(1.0f), t.scale);
      plain[(size_t)j] = (s.parents[j] < 0 ? root : plain[(size_t)s.parents[j]]) * local;
    }
    for (i32 j = 0; j < n; ++j) all = all && near_mat(models[(size_t)j], plain[(size_t)j], 1e-3f);
  }
  EXPECT("every joint matches a plain parent-times-local loop, with a root matrix", all);

  skeletal::Skeleton s(a);
  skeletal::build_skeleton(long_chain(20), s);  // roots at 0, 7 and 14
  std::vector<glm::mat4> full(20), part(20, glm::mat4(0.0f));
  skeletal::LocalToModelJob job = skeletal::LocalToModelJob::whole(s, s.rest.items, s.rest.count, full.data(), 20);
  job.run();
  job.output = part.data();
  job.from = 7;
  job.to = 10;
  job.run();
  bool range = near_mat(part[7], full[7]) && near_mat(part[10], full[10]) && part[6] == glm::mat4(0.0f) &&
               part[11] == glm::mat4(0.0f) && part[14] == glm::mat4(0.0f);
  EXPECT("from and to limit the job to a joint's subtree up to the last joint", range);
  part.assign(20, glm::mat4(0.0f));
  part[7] = glm::mat4(2.0f);
  job.to = skeletal::kMaxJoints;
  job.from_excluded = true;
  job.run();
  EXPECT("from excluded keeps that joint's matrix and computes its children from it",
         part[7] == glm::mat4(2.0f) && !near_mat(part[8], full[8]) && part[13] != glm::mat4(0.0f) &&
             part[14] == glm::mat4(0.0f));
  skeletal::LocalToModelJob bad = job;
  bad.output_count = 19;
  skeletal::LocalToModelJob bad_from = job;
  bad_from.from = 20;
  EXPECT("too few matrices or a joint past the end is refused", !bad.validate() && !bad.run() && !bad_from.run());
}

void raw_forms() {
  struct Case {
    const char* what;
    skeletal::RawSkeleton skeleton;
    const char* reason;
  };
  skeletal::RawSkeleton many, later = chain3(), self = chain3(), nan = chain3();
  many.joints.resize(1025);
  later.joints[1].parent = 2;
  self.joints[2].parent = 2;
  nan.joints[0].transform.scale.x = NAN;
  const Case cases[] = {{"1,025 joints", many, "too many joints"},
                        {"a later parent", later, "parent of joint 1"},
                        {"a joint its own parent", self, "parent of joint 2"},
                        {"a rest pose that is not finite", nan, "not finite"}};
  for (const Case& c : cases) {
    std::string why;
    skeletal::Skeleton s(vn::default_allocator());
    bool refused = !skeletal::build_skeleton(c.skeleton, s, &why) && why.find(c.reason) != std::string::npos &&
                   s.joint_count() == 0;
    EXPECT(std::string("raw skeleton refused: ") + c.what, refused);
  }
  skeletal::RawAnimation zero = raw_animation(1), outside = raw_animation(1), order = raw_animation(1),
                         tracks = raw_animation(0);
  zero.duration = 0.0f;
  outside.tracks[0].scales[0].time = 3.0f;
  order.tracks[0].rotations[0].time = 1.5f;
  tracks.tracks.resize(1025);
  bool animations = !outside.validate() && !order.validate() && !tracks.validate() && !zero.validate() &&
                    raw_animation(3).validate();
  EXPECT("raw animations refuse a zero duration, keys outside it or out of order, and 1,025 tracks", animations);
  skeletal::RawSkeleton tilted = chain3();
  tilted.joints[1].transform.rotation = glm::quat(2, 0, 0, 0);
  skeletal::Skeleton s(vn::default_allocator());
  skeletal::build_skeleton(tilted, s);
  EXPECT("the builder normalises rotations and fills unused lanes with the identity",
         near(s.rest[0].rotation.w[1], 1.0f) && s.rest[0].scale.x[3] == 1.0f && s.rest[0].rotation.w[3] == 1.0f);
  skeletal::Animation an(vn::default_allocator());
  skeletal::build_animation(raw_animation(2), an);
  vn::Array<u8> bytes(vn::default_allocator());
  skeletal::write_animation(an, bytes, ByteOrder::big);
  skeletal::Animation back(vn::default_allocator());
  EXPECT("an animation reads back from a big-endian archive key for key",
         skeletal::read_animation(bytes.items, bytes.count, back) == skeletal::ArchiveResult::ok &&
             back.track_count() == 2 && back.duration == 2.0f && std::string(back.name_text()) == "walk" &&
             back.translations.count == 4 && back.translations[3].value.y == 1.0f && back.rotations[1].time == 1.0f &&
             back.scales[1].time == 0.5f);
}

void clips() {
  Scene s;
  Skeleton skel = s.load(kSkeletonAssetType, "test: skeleton/chain", skeleton_bytes(chain3()));
  blocks::BlockStruct rows = s.rows_of(kClipAssetType, "vorn: asset/clip.block", "modules/vorn/assets/asset/clip.block.vn");
  const char* row = "skeleton = \"test: skeleton/chain\"";
  blocks::add(rows, sk_id("test: clip/walk"));
  blocks::parse_fields_vn_text(rows, blocks::get_instance(rows, sk_id("test: clip/walk")), row, strlen(row));
  blocks::add(rows, sk_id("test: clip/odd"));
  blocks::parse_fields_vn_text(rows, blocks::get_instance(rows, sk_id("test: clip/odd")), row, strlen(row));
  Clip walk = s.load(kClipAssetType, "test: clip/walk", animation_bytes(3));
  EXPECT("a clip knows its duration and the skeleton its row names",
         clip_valid(walk) && clip_get_duration(walk) == 2.0 && clip_data(walk)->skeleton == skel &&
             clip_data(walk)->animation->track_count() == 3);
  {
    vorn::test::LogCapture log(spdlog::level::err);
    Clip odd = s.load(kClipAssetType, "test: clip/odd", animation_bytes(4));
    EXPECT("an animation whose tracks differ from its skeleton's joints is refused with the error line",
           clip_valid(odd) && clip_data(odd)->animation->track_count() == 0 && clip_get_duration(odd) == 0.0 &&
               log.has("failed to load test: clip/odd, data doesn't contain an animation. (4 tracks for a skeleton of 3 "
                       "joints)"));
    Clip loose = s.load(kClipAssetType, "test: clip/loose", animation_bytes(4));
    EXPECT("a clip without a row loads with skeleton 0", clip_data(loose)->skeleton == 0 &&
                                                           clip_data(loose)->animation->track_count() == 4);
  }
  clip_destroy(walk);
  EXPECT("a destroyed clip is invalid and reports 0", !clip_valid(walk) && clip_get_duration(walk) == 0.0);
}

void poses() {
  Scene s;
  Skeleton chain = s.load(kSkeletonAssetType, "test: skeleton/chain", skeleton_bytes(chain3()));
  Skeleton other = s.load(kSkeletonAssetType, "test: skeleton/long", skeleton_bytes(long_chain(8)));
  Pose pose = pose_create();
  pose_set_skeleton(pose, chain);
  const PoseData* p = pose_data(pose);
  EXPECT("a bound pose has a matrix per joint and a block per four joints",
         p->models.count == 3 && p->locals.count == 1 && p->skeleton == chain);

  // Moved locals survive binding to the same skeleton again.
  skeletal::SoaTransform moved = p->locals[0];
  moved.translation.x[0] = 5.0f;
  pose_set_locals(pose, &moved, 1);
  pose_set_skeleton(pose, chain);
  EXPECT("binding twice to one skeleton keeps the locals",
         p->locals[0].translation.x[0] == 5.0f && near3(pose_get_bone_pos(pose, sk_id("root")), {5, 0, 0}));
  pose_set_skeleton(pose, other);
  EXPECT("another skeleton resets to its rest pose and rebuilds the joint names",
         p->models.count == 8 && p->locals.count == 2 && vn::hash::get(p->joint_index, sk_id("j7"), -1) == 7 &&
             vn::hash::get(p->joint_index, sk_id("mid"), -1) == -1 &&
             memcmp(p->locals.items, skeleton_get(other)->rest.items, 2 * sizeof(skeletal::SoaTransform)) == 0);
  EXPECT("joint 5 reads block 1, lane 1 of the local translations",
         near3(pose_get_bone_pos_joint(pose, sk_id("j5")), {0.5f, 1.0f, -0.5f}) &&
             near3(pose_get_bone_pos_joint(pose, sk_id("j5")),
                   {p->locals[1].translation.x[1], p->locals[1].translation.y[1], p->locals[1].translation.z[1]}));
  // The second block's first and last lanes too: each joint its own translation (0.1 j, 1, -0.5).
  for (const i32 j : {4, 7})
    EXPECT("joint " + std::to_string(j) + " reads its own local translation",
           near3(pose_get_bone_pos_joint(pose, sk_id(("j" + std::to_string(j)).c_str())), {0.1f * (f32)j, 1.0f, -0.5f}));
  Skeleton gone = s.load(kSkeletonAssetType, "test: skeleton/gone", skeleton_bytes(chain3()));
  skeleton_destroy(gone);
  pose_set_skeleton(pose, gone);
  EXPECT("binding to a destroyed skeleton stores the handle and leaves the arrays",
         p->skeleton == gone && p->models.count == 8 && p->locals.count == 2);
  pose_reset(pose);
  EXPECT("a reset without a live skeleton changes nothing", p->models.count == 8);

  Pose a = pose_create(), b = pose_create(), c = pose_create();
  pose_set_skeleton(a, chain);
  pose_set_skeleton(b, chain);
  pose_set_skeleton(c, other);
  skeleton_set_constraints(chain, 77);
  pose_set_skeleton(a, chain);
  pose_set_locals(a, &moved, 1);
  std::vector<glm::mat4> c_before(pose_data(c)->models.items, pose_data(c)->models.items + 8);
  pose_copy(a, c);
  EXPECT("pose_copy across skeletons does nothing",
         memcmp(c_before.data(), pose_data(c)->models.items, 8 * sizeof(glm::mat4)) == 0 &&
             pose_data(c)->constraints == 0);
  pose_copy(a, b);
  EXPECT("pose_copy within one skeleton copies locals, models and the constraint set",
         pose_data(b)->locals[0].translation.x[0] == 5.0f && pose_data(b)->constraints == 77 &&
             near3(pose_get_bone_pos(b, sk_id("tip")), {4, 1, 0}));
  pose_reset(a);
  EXPECT("a reset puts the rest pose back", near3(pose_get_bone_pos(a, sk_id("tip")), {-1, 1, 0}));
  EXPECT("set_locals with fewer blocks than the skeleton needs does nothing", [&] {
    pose_set_locals(c, &moved, 1);
    return memcmp(c_before.data(), pose_data(c)->models.items, 8 * sizeof(glm::mat4)) == 0;
  }());

  // Columns scaled by 2: unit axes and the rotation without the scale.
  skeletal::RawSkeleton scaled = chain3();
  scaled.joints[1].transform.scale = glm::vec3(2.0f);
  Skeleton big = s.load(kSkeletonAssetType, "test: skeleton/scaled", skeleton_bytes(scaled));
  Pose q = pose_create();
  pose_set_skeleton(q, big);
  glm::vec3 up = pose_get_bone_up(q, sk_id("mid"));
  glm::quat rot = pose_get_bone_rotation(q, sk_id("mid"));
  EXPECT("with columns scaled by 2, up is unit length and the rotation unscaled",
         near(glm::length(pose_data(q)->models[1][1]), 2.0f) && near(glm::length(up), 1.0f) &&
             near3(up, {-1, 0, 0}) && std::fabs(glm::dot(rot, kQuarterZ)) > 0.9999f);
  pose_destroy(q);
  EXPECT("a destroyed pose gives empty models", !pose_valid(q) && pose_get_models(q).count == 0);
}

void skins() {
  Scene s;
  Skin skin = skin_create(9);
  skin_add_element(skin, 4);
  glm::mat4 bind = glm::translate(glm::mat4(1.0f), glm::vec3(1, 2, 3));
  skin_set_joint(skin, 0, sk_id("hand"), 3, bind);
  const SkinData* d = skin_data(skin);
  const SkinElement* e = d->elements[0];
  bool empty = true;
  for (i32 j = 0; j < 3; ++j) empty = empty && e->joints[j].bone == 0 && e->joints[j].inverse_bind == glm::mat4(1.0f);
  EXPECT("joint 3 on an empty element makes empty slots 0 to 2",
         e->joints.count == 4 && empty && e->joints[3].bone == sk_id("hand") && e->joints[3].inverse_bind == bind);
  skin_set_joint(skin, 0, sk_id("arm"), -1, bind);
  skin_set_joint(skin, 1, sk_id("arm"), 0, bind);
  skin_set_source_skeleton(skin, 12);
  EXPECT("a negative joint or a missing element changes nothing; the source skeleton is kept",
         e->joints.count == 4 && skin_element_count(skin) == 1 && skin_get_source_skeleton(skin) == 12);

  const SkinBone bones[] = {{sk_id("hip"), 1, bind}, {sk_id("spine"), -1, bind}};
  const SkinLevelElement level[] = {{nullptr, 0}, {bones, 2}};
  Skin made = skin_create_from_level(level, 2, 5);
  const SkinData* m = skin_data(made);
  EXPECT("skin_create_from_level keeps an empty first element",
         m && m->elements.count == 2 && m->elements[0]->joints.count == 0 && m->elements[0]->influences == 4 &&
             m->elements[1]->joints.count == 2 && m->elements[1]->joints[1].bone == sk_id("hip") &&
             m->source_skeleton == 5);
  const SkinLevelElement bare[] = {{nullptr, 0}, {nullptr, 0}};
  EXPECT("a level without bones or elements makes no skin",
         skin_create_from_level(bare, 2, 0) == 0 && skin_create_from_level(nullptr, 0, 0) == 0);
  skin_destroy(made);
  EXPECT("a destroyed skin is invalid", !skin_valid(made) && skin_element_count(made) == 0);
}

// What the test kinds' updates saw.
struct Seen {
  std::vector<PoseNode> order;
  std::vector<double> times, dts;
  std::vector<u32> skeletons;
};
Seen g_seen;

void record_update(const vnPoseNodeUpdate* u, void* user) {
  g_seen.order.push_back(u->node);
  g_seen.times.push_back(u->time);
  g_seen.dts.push_back(u->dt);
  g_seen.skeletons.push_back(u->skeleton);
  if (user) *(i32*)user += 1;
}

void pose_graphs() {
  Scene s;
  g_seen = Seen{};
  Skeleton chain = s.load(kSkeletonAssetType, "test: skeleton/chain", skeleton_bytes(chain3()));
  const ID32 kKind = sk_id("test: pose/record"), kLater = sk_id("test: pose/later");
  pose_node_define(kKind, record_update, nullptr);
  PoseGraph g = pose_graph_create(chain);
  PoseNode a = pose_node_create(kKind), b = pose_node_create(kKind), c = pose_node_create(kKind);
  for (PoseNode n : {a, b, c}) pose_graph_node_add(g, n);
  pose_graph_set_time(g, 1.0);
  pose_graph_tick(g, 0.25);
  pose_graph_tick(g, 0.25);
  EXPECT("A, B, C tick in order and C's pose is the result",
         (g_seen.order == std::vector<PoseNode>{a, b, c, a, b, c}) && pose_graph_pose(g) == pose_node_pose(c) &&
             g_seen.skeletons[0] == chain);
  EXPECT("times 1.25 then 1.5 after set_time 1, dt 0.25 each",
         g_seen.times[0] == 1.25 && g_seen.times[2] == 1.25 && g_seen.times[3] == 1.5 && g_seen.dts[5] == 0.25 &&
             pose_graph_get_time(g) == 1.5);
  EXPECT("each node's pose is bound to the graph's skeleton", pose_data(pose_node_pose(b))->models.count == 3);

  pose_graph_node_add(g, a);
  EXPECT("a node listed twice answers its first index", pose_graph_node_index(g, a) == 0 && pose_graph_node_count(g) == 4);
  pose_graph_node_remove(g, 3);
  pose_graph_node_remove(g, 0);
  pose_graph_node_remove(g, 3);
  EXPECT("removing index 0 leaves [B, C]; an index past the end changes nothing",
         pose_graph_node_count(g) == 2 && pose_graph_node_at(g, 0) == b && pose_graph_node_at(g, 1) == c &&
             pose_graph_node_at(g, 2) == 0 && pose_graph_node_at(g, -1) == 0 && pose_node_valid(a));

  PoseNode later = pose_node_create(kLater);
  pose_graph_node_add(g, later);
  g_seen = Seen{};
  pose_graph_tick(g, 0.1);
  EXPECT("an undefined kind gets no update, its pose still bound",
         g_seen.order.size() == 2 && pose_data(pose_node_pose(later))->skeleton == chain);
  i32 first = 0, second = 0;
  pose_node_define(kLater, record_update, &first);
  pose_graph_tick(g, 0.1);
  pose_node_define(kLater, record_update, &second);
  pose_graph_tick(g, 0.1);
  EXPECT("a kind defined later is called from the next tick; a second definition replaces the first",
         first == 1 && second == 1);
  pose_node_define(kLater, nullptr, nullptr);
  g_seen = Seen{};
  pose_graph_tick(g, 0.1);
  EXPECT("a definition without an update is never called", g_seen.order.size() == 2);

  Pose b_pose = pose_node_pose(b);
  pose_node_destroy(b);
  g_seen = Seen{};
  pose_graph_tick(g, 0.1);
  EXPECT("a destroyed node is skipped and takes its pose with it",
         g_seen.order == std::vector<PoseNode>{c} && !pose_valid(b_pose));
  Pose c_pose = pose_node_pose(c);
  pose_graph_destroy(g);
  EXPECT("destroying a graph destroys the nodes it lists, not the removed one",
         !pose_graph_valid(g) && !pose_node_valid(c) && !pose_node_valid(later) && !pose_valid(c_pose) &&
             pose_node_valid(a) && pose_graph_pose(g) == 0);
  pose_graph_tick(g, 1.0);
  EXPECT("a tick of a dead graph does nothing", pose_graph_get_time(g) == 0.0);

  // A kind that names a block type gets a parameter block with one row under the node.
  const ID32 kParams = sk_id("test: pose/params");
  assets::testing::define_once("test: pose/params", "block = { fields = [ { name = \"weight\" type = \"number\" } ] }");
  PoseNode p = pose_node_create(kParams);
  blocks::BlockStruct block = pose_node_block(p);
  EXPECT("a node of a kind with a block type holds one row of it under its handle",
         blocks::valid_block(block) && blocks::instance_count(block) == 1 &&
             blocks::valid_instance(block, blocks::get_instance(block, p)) && pose_node_block(a) == 0);
  pose_node_destroy(p);
  EXPECT("destroying the node destroys its parameter block", !blocks::valid_block(block));
}

void retarget_and_constraint_loaders() {
  Scene s;
  Skeleton a = s.load(kSkeletonAssetType, "test: skeleton/a", skeleton_bytes(chain3()));
  Skeleton b = s.load(kSkeletonAssetType, "test: skeleton/b", skeleton_bytes(chain3()));
  Skeleton c = s.load(kSkeletonAssetType, "test: skeleton/c", skeleton_bytes(chain3()));
  Skeleton d = s.load(kSkeletonAssetType, "test: skeleton/d", skeleton_bytes(chain3()));
  Renderer* r = s.fx.r;
  auto cache = [&](Skeleton x, Skeleton y) {
    auto* t = VN_NEW(r->_allocator, RetargetTable, r->_allocator);
    t->source = x;
    t->target = y;
    vn::array::push(t->joint_map, -1);
    vn::hash::set(r->_retarget_tables, retarget_key(x, y), t);
  };
  auto cached = [&](Skeleton x, Skeleton y) { return vn::hash::has(r->_retarget_tables, retarget_key(x, y)); };

  blocks::BlockStruct maps = s.rows_of(kRetargetMapAssetType, "vorn: asset/retarget_map.block",
                                       "modules/vorn/assets/asset/retarget_map.block.vn");
  RetargetMap map = s.load_row(kRetargetMapAssetType, maps, "test: retarget/ab",
                               "skeleton_a = \"test: skeleton/a\" skeleton_b = \"test: skeleton/b\" scale = 0.5 "
                               "mappings = [ { bone_a = \"root\" bone_b = \"hips\" } { bone_a = \"mid\" } ]");
  const RetargetMapData* m = retarget_map_data(map);
  EXPECT("a retarget map reads its skeletons and scale; a mapping with an empty bone is dropped",
         m && m->skeleton_a == a && m->skeleton_b == b && m->scale == 0.5f && m->mappings.count == 1 &&
             m->mappings[0].bone_a == sk_id("root") && m->mappings[0].bone_b == sk_id("hips"));
  for (auto [x, y] : {std::pair{a, b}, {b, a}, {c, d}, {d, c}, {a, c}}) cache(x, y);
  RetargetMap again = s.load_row(kRetargetMapAssetType, maps, "test: retarget/ab",
                                 "skeleton_a = \"test: skeleton/c\" skeleton_b = \"test: skeleton/d\"");
  EXPECT("a reload keeps the handle and drops both orders of the old and the new pair",
         again == map && m->skeleton_a == c && m->mappings.count == 0 && m->scale == 0.0f && !cached(a, b) &&
             !cached(b, a) && !cached(c, d) && !cached(d, c) && cached(a, c));
  retarget_tables_drop(r, 0, c);
  retarget_tables_drop(r, a, 0);
  EXPECT("retarget_tables_drop with a 0 handle drops nothing", cached(a, c));
  retarget_tables_drop(r, c, a);
  EXPECT("dropping a pair drops the other order too", !cached(a, c));

  blocks::BlockStruct sets = s.rows_of(kSkeletonConstraintsAssetType, "vorn: asset/skeleton_constraints.block",
                                       "modules/vorn/assets/asset/skeleton_constraints.block.vn");
  SkeletonConstraints set = s.load_row(
      kSkeletonConstraintsAssetType, sets, "test: constraints/arm",
      "joints = [ { bone = \"a\" preset = \"twist\" axis = \"z\" }"
      " { bone = \"b\" preset = \"planar\" min_angle = -10 max_angle = 20 }"
      " { bone = \"c\" preset = \"wobbly\" } { bone = \"d\" } { bone = \"e\" preset = \"hinge\" axis = \"neg_y\" }"
      " { bone = \"f\" preset = \"locked\" axis = \"custom\" custom_axis = [0, 0.5, 0.5] }"
      " { bone = \"g\" preset = \"cone\" swing_limit = 30 } { bone = \"h\" preset = \"ball\" }"
      " { bone = \"i\" active = false } ]");
  const SkeletonConstraintsData* cs = skeleton_constraints_data(set);
  struct Expect {
    const char* what;
    u8 kind, axis;
    f32 lower, upper, swing, twist;
  };
  const Expect table[] = {
      {"\"twist\" with axis \"z\" ends on y", 0, 1, -45, 45, 45, 45},
      {"\"planar\" is -180 to 180 whatever the row says", 0, 0, -180, 180, 45, 45},
      {"an unknown preset gets swing and twist of 90", 1, 0, -45, 45, 90, 90},
      {"no preset is the default ball", 1, 0, -45, 45, 45, 45},
      {"\"hinge\" with \"neg_y\" takes the vector (0, -1, 0)", 0, 3, -45, 45, 45, 45},
      {"\"locked\" with a custom axis keeps its vector", 2, 3, -45, 45, 45, 45},
      {"\"cone\" frees the twist", 1, 0, -45, 45, 30, 180},
      {"\"ball\" frees swing and twist", 1, 0, -45, 45, 180, 180},
  };
  bool count_ok = cs && cs->constraints.count == 8;
  EXPECT("one constraint per active joint entry, the inactive one skipped", count_ok);
  for (u64 i = 0; count_ok && i < 8; ++i) {
    const SkeletonConstraint& k = cs->constraints[i];
    const Expect& e = table[i];
    bool ok = k.kind == e.kind && k.axis == e.axis && k.lower_angle == e.lower && k.upper_angle == e.upper &&
              k.max_swing == e.swing && k.max_twist == e.twist;
    EXPECT(e.what, ok);
  }
  EXPECT("axis vectors: the negative axis and the custom one",
         count_ok && near3(cs->constraints[4].axis_vector, {0, -1, 0}) &&
             near3(cs->constraints[5].axis_vector, {0, 0.5f, 0.5f}) && cs->constraints[0].bone == sk_id("a"));
  SkeletonConstraints off = s.load_row(kSkeletonConstraintsAssetType, sets, "test: constraints/arm",
                                       "active = false joints = [ { bone = \"a\" } ]");
  EXPECT("an inactive set keeps its handle and ends with no constraints",
         off == set && skeleton_constraints_data(set)->constraints.count == 0);
}

// Archives and rows of a project through the development build's compilers into the loaders.
void development_build() {
  assets::testing::TestDb db;
  Scene s;
  assets::register_builtin_compilers();
  for (const char* name : {"clip", "skeleton"}) {
    std::string block = std::string("vorn: asset/") + name + ".block";
    assets::testing::define_once(block.c_str(), assets::testing::read_text(assets::testing::source_path(
                                                    ("modules/vorn/assets/asset/" + std::string(name) + ".block.vn").c_str())));
  }
  vorn::test::TempDir temp;
  std::string root = temp.at("root");
  auto put = [](const std::string& path, const std::vector<u8>& bytes) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    io::write_file(path.c_str(), bytes.data(), bytes.size());
  };
  auto text = [](const char* t) { return std::vector<u8>(t, t + strlen(t)); };
  put(root + "/anim/chain.skeleton", skeleton_bytes(chain3()));
  put(root + "/anim/walk.animation", animation_bytes(3));
  put(root + "/anim/walk.clip.vn", text("skeleton = \"anim/chain\""));
  put(root + "/anim/broken.skeleton", animation_bytes(3));
  assets::db::define_root(db.handle, root.c_str(), "", "");
  vorn::test::LogCapture log(spdlog::level::err);
  assets::DevBuildReport report = assets::dev_build(db.handle, sk_id("test: skeletal build"));
  Skeleton skel = assets::get_handle(kSkeletonAssetType, sk_id("anim/chain"));
  Clip walk = assets::get_handle(kClipAssetType, sk_id("anim/walk"));
  EXPECT("a skeleton archive compiles and loads as its asset",
         report.ok && skeleton_get(skel) && skeleton_get(skel)->joint_count() == 3);
  EXPECT("an animation archive and its row file load as one clip made for the skeleton",
         clip_valid(walk) && clip_data(walk)->animation->track_count() == 3 && clip_data(walk)->skeleton == skel);
  EXPECT("a file that is not a skeleton archive fails to compile with its reason",
         log.has("failed to compile `anim/broken.skeleton`") && log.has("not a skeleton archive") &&
             assets::get_handle(kSkeletonAssetType, sk_id("anim/broken")) == 0);
}

void shutdown_frees_everything() {
  render::test::RenderLeakWatch watch;
  {
    Scene s;
    Skeleton skel = s.load(kSkeletonAssetType, "test: skeleton/chain", skeleton_bytes(chain3()));
    s.load(kSkeletonAssetType, "test: skeleton/wrong", animation_bytes(2));
    s.load(kClipAssetType, "test: clip/walk", animation_bytes(3));
    blocks::BlockStruct maps = s.rows_of(kRetargetMapAssetType, "vorn: asset/retarget_map.block",
                                         "modules/vorn/assets/asset/retarget_map.block.vn");
    s.load_row(kRetargetMapAssetType, maps, "test: retarget/x",
               "skeleton_a = \"test: skeleton/chain\" mappings = [ { bone_a = \"a\" bone_b = \"b\" } ]");
    blocks::BlockStruct sets = s.rows_of(kSkeletonConstraintsAssetType, "vorn: asset/skeleton_constraints.block",
                                         "modules/vorn/assets/asset/skeleton_constraints.block.vn");
    s.load_row(kSkeletonConstraintsAssetType, sets, "test: constraints/x", "joints = [ { bone = \"a\" } ]");
    auto* t = VN_NEW(s.fx.r->_allocator, RetargetTable, s.fx.r->_allocator);
    vn::array::push(t->joint_map, 0);
    vn::hash::set(s.fx.r->_retarget_tables, retarget_key(skel, skel), t);
    skeleton_set_constraints(skel, 1);
    Skin skin = skin_create(skel);
    skin_add_element(skin, 4);
    skin_set_joint(skin, 0, sk_id("root"), 2, glm::mat4(1.0f));
    pose_set_skeleton(pose_create(), skel);
    pose_node_define(sk_id("test: pose/kind"), record_update, nullptr);
    PoseGraph g = pose_graph_create(skel);
    pose_graph_node_add(g, pose_node_create(sk_id("test: pose/kind")));
    pose_graph_tick(g, 0.5);
    EXPECT("the objects are alive before shutdown", watch.sites().size() > 10);
  }
  EXPECT("a renderer shut down with skeletons, clips, skins, poses and graphs alive leaks nothing of \"render\"",
         watch.sites().empty());
}

}  // namespace

static void register_render_skeletal() {
  vorn::test::register_test("render.skeletal", "archives and bone queries", archives_and_bone_queries);
  vorn::test::register_test("render.skeletal", "archive refusals", archive_refusals);
  vorn::test::register_test("render.skeletal", "local to model", local_to_model);
  vorn::test::register_test("render.skeletal", "raw forms and builders", raw_forms);
  vorn::test::register_test("render.skeletal", "clips", clips);
  vorn::test::register_test("render.skeletal", "poses", poses);
  vorn::test::register_test("render.skeletal", "skins", skins);
  vorn::test::register_test("render.skeletal", "pose graphs", pose_graphs);
  vorn::test::register_test("render.skeletal", "retarget and constraint loaders", retarget_and_constraint_loaders);
  vorn::test::register_test("render.skeletal", "development build", development_build);
  vorn::test::register_test("render.skeletal", "shutdown", shutdown_frees_everything);
}
VORN_TEST_REGISTRAR(register_render_skeletal);

}}  // namespace VORN_UNIT
