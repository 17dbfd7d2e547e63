// Suite "world.skeleton.clips": the sampling and blending jobs' rules, retarget tables between
// test-made skeletons (identity, the translation-scale estimate, a reversed retarget map, name
// pairs), the clip and blend pose nodes, and the skeleton clip track on a world's entities: sampling weighted by the state,
// crossfades, stops, invalid clips, reset on stop, a detached skeleton, and stops that wait
// until every track kind has ticked; and the Skeleton script module.

#include <cmath>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include <glm/gtc/constants.hpp>

#include "core/runtime/render/vorn.render.basis.row.h"
#include "core/runtime/render/vorn.render.skeleton.testing.h"
#include "core/runtime/render/vorn.render.tests.h"
#include "core/runtime/script/vorn.script.project.tests.h"
#include "core/runtime/blocks/vorn.blocks.tests.h"
#include "core/runtime/test/vorn.test.h"
#include "core/runtime/test/vorn.test.support.h"
#include "core/runtime/world/vorn.anim.h"
#include "core/runtime/world/vorn.anim.tests.h"
#include "core/runtime/world/vorn.world.internal.h"
#include "core/runtime/world/mesh/vorn.world.skeleton.internal.h"
#include "core/runtime/world/vorn.world.tests.h"

namespace vorn::world::skeleton_clips_test {

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("world.skeleton.clips");

using namespace vorn::render;
using render::test::sk_id;
using render::test::xf;
using skeletal::SoaTransform;
using test_support::ScopedUniverse;
using vorn::test::LogCapture;
namespace sk = vorn::world::skeleton;
namespace ski = vorn::world::skeleton::internal;
using sk::kBlendNode;
using sk::kClipNode;

const glm::quat kIdentity(1.0f, 0.0f, 0.0f, 0.0f);

bool near(f32 a, f32 b, f32 eps = 1e-4f) { return std::fabs(a - b) <= eps; }
bool near3(const glm::vec3& a, const glm::vec3& b, f32 eps = 1e-4f) { return glm::length(a - b) <= eps; }
bool same_rotation(const glm::quat& a, const glm::quat& b) { return std::fabs(std::fabs(glm::dot(a, b)) - 1.0f) <= 1e-4f; }

// Joints "j0", "j1", ... with the given parents and translations.
skeletal::RawSkeleton raw_of(const std::vector<i32>& parents, const std::vector<glm::vec3>& at) {
  skeletal::RawSkeleton raw;
  for (size_t j = 0; j < parents.size(); ++j) raw.joints.push_back({"j" + std::to_string(j), parents[j], xf(at[j])});
  return raw;
}
skeletal::RawSkeleton chain(f32 size = 1.0f) {
  return raw_of({-1, 0, 1}, {{0, 0, 0}, {size, 0, 0}, {size, 0, 0}});
}

// A 1-second clip of three tracks: j0 translated from `from` to `to`, the others still.
skeletal::RawAnimation moving(glm::vec3 from, glm::vec3 to, f32 duration = 1.0f) {
  skeletal::RawAnimation a;
  a.duration = duration;
  a.tracks.resize(3);
  a.tracks[0].translations = {{0.0f, from}, {duration, to}};
  a.tracks[1].translations = {{0.0f, glm::vec3(1, 0, 0)}};
  a.tracks[2].translations = {{0.0f, glm::vec3(1, 0, 0)}};
  return a;
}
std::vector<u8> clip_bytes(const skeletal::RawAnimation& raw) {
  skeletal::Animation a(vn::default_allocator());
  skeletal::build_animation(raw, a);
  vn::Array<u8> out(vn::default_allocator());
  skeletal::write_animation(a, out);
  return std::vector<u8>(out.items, out.items + out.count);
}

skeletal::Transform lane(const vn::Array<SoaTransform>& blocks, i32 joint) {
  return skeletal::soa_get(blocks.items[joint >> 2], joint & 3);
}

// --- sampling and blending rules ------------------------------------------------------------

void rules() {
  skeletal::RawAnimation raw;
  raw.duration = 2.0f;
  raw.tracks.resize(5);
  raw.tracks[0].translations = {{0.0f, glm::vec3(0)}, {2.0f, glm::vec3(4, 0, 0)}};
  raw.tracks[1].rotations = {{0.0f, kIdentity}, {2.0f, glm::angleAxis(glm::half_pi<f32>(), glm::vec3(0, 0, 1))}};
  raw.tracks[3].scales = {{0.5f, glm::vec3(2)}, {1.5f, glm::vec3(4)}};
  skeletal::Animation an(vn::default_allocator());
  EXPECT("the test animation builds", skeletal::build_animation(raw, an));
  skeletal::SamplingContext ctx(vn::default_allocator());
  ctx.resize(5);
  vn::Array<SoaTransform> out(vn::default_allocator());
  vn::array::resize(out, 2);
  auto sample = [&](f32 ratio) {
    skeletal::SamplingJob job;
    job.animation = &an;
    job.context = &ctx;
    job.ratio = ratio;
    job.output = out.items;
    job.output_count = out.count;
    return job.run();
  };
  struct SampleCase {
    const char* what;
    f32 ratio;
    f32 x;          // j0 translation x
    f32 angle;      // j1 rotation about z, radians
    f32 scale;      // j3 scale
  };
  const SampleCase cases[] = {
      {"ratio 0 gives the first keys", 0.0f, 0.0f, 0.0f, 2.0f},
      {"ratio 0.5 is halfway (nlerp of a quarter turn: an eighth)", 0.5f, 2.0f, glm::quarter_pi<f32>(), 3.0f},
      {"ratio 0.25 interpolates translation; scale before its first key holds it", 0.125f, 0.5f, -1.0f, 2.0f},
      {"a ratio above 1 clamps to the end", 1.5f, 4.0f, glm::half_pi<f32>(), 4.0f},
      {"a negative ratio clamps to the start", -0.5f, 0.0f, 0.0f, 2.0f},
      {"a NaN ratio reads as 0", std::nanf(""), 0.0f, 0.0f, 2.0f},
      {"going back after a forward play finds the keys again", 0.25f, 1.0f, -1.0f, 2.0f},
  };
  for (const SampleCase& c : cases) {
    const bool ok = sample(c.ratio);
    const skeletal::Transform t0 = lane(out, 0), t1 = lane(out, 1), t3 = lane(out, 3);
    const bool angle_ok = c.angle < 0.0f || same_rotation(t1.rotation, glm::angleAxis(c.angle, glm::vec3(0, 0, 1)));
    EXPECT(c.what, ok && near(t0.translation.x, c.x) && angle_ok && near(t3.scale.x, c.scale));
  }
  const skeletal::Transform none = lane(out, 2), unused = lane(out, 7);
  EXPECT("a track without keys and the unused lanes hold the identity",
         near3(none.translation, glm::vec3(0)) && same_rotation(none.rotation, kIdentity) && near3(none.scale, glm::vec3(1)) &&
             near3(unused.scale, glm::vec3(1)) && same_rotation(unused.rotation, kIdentity));
  {
    skeletal::SamplingContext small(vn::default_allocator());
    small.resize(4);
    skeletal::SamplingJob job;
    job.animation = &an;
    job.context = &small;
    job.output = out.items;
    job.output_count = out.count;
    const bool small_context = job.run();
    job.context = &ctx;
    job.output_count = 1;
    EXPECT("a context or output too small for the tracks is refused", !small_context && !job.run());
  }

  {
    // A rotation key of length 3 is kept at unit length.
    skeletal::RawAnimation scaled;
    scaled.duration = 1.0f;
    scaled.tracks.resize(1);
    scaled.tracks[0].rotations = {{0.0f, glm::quat(0, 0, 0, 3)}};
    skeletal::Animation built(vn::default_allocator());
    EXPECT("a rotation key of length 3 is built at unit length",
           skeletal::build_animation(scaled, built) && built.rotations.count == 1 &&
               same_rotation(built.rotations.items[0].value, glm::quat(0, 0, 0, 1)) &&
               near(glm::length(built.rotations.items[0].value), 1.0f));
  }
  // Blending: two layers over a one-block rest pose of j0 at (0, 0, 0).
  auto block = [](glm::vec3 t, glm::quat r = glm::quat(1, 0, 0, 0)) {
    SoaTransform b = skeletal::soa_identity();
    skeletal::soa_set(b, 0, xf(t, r));
    return b;
  };
  const SoaTransform rest = block(glm::vec3(0));
  const SoaTransform a = block(glm::vec3(2, 0, 0)), b = block(glm::vec3(0, 2, 0));
  const glm::quat turn = glm::angleAxis(1.0f, glm::vec3(0, 1, 0));
  const SoaTransform qa = block(glm::vec3(0), turn), qb = block(glm::vec3(0), -turn);
  struct BlendCase {
    const char* what;
    const SoaTransform *first, *second;
    f32 w0, w1;
    glm::vec3 translation;
  };
  const BlendCase blends[] = {
      {"weights 1 and 0 give the first layer", &a, &b, 1.0f, 0.0f, {2, 0, 0}},
      {"weights 0.5 and 0.5 give the mean", &a, &b, 0.5f, 0.5f, {1, 1, 0}},
      {"weights are normalised: 2 and 2 give the mean", &a, &b, 2.0f, 2.0f, {1, 1, 0}},
      {"weights 0.25 and 0.75 weigh the layers", &a, &b, 0.25f, 0.75f, {0.5f, 1.5f, 0}},
      {"no weight at all gives the rest pose", &a, &b, 0.0f, 0.0f, {0, 0, 0}},
      {"a sum below the 0.01 threshold is filled in by the rest pose", &a, &b, 0.005f, 0.0f, {1, 0, 0}},
      {"a negative or NaN weight counts as absent", &a, &b, -1.0f, std::nanf(""), {0, 0, 0}},
  };
  SoaTransform result = skeletal::soa_identity();
  // A job over the one-block rest pose writing `result`.
  auto blend_job = [&](const skeletal::BlendingLayer* layers, u64 count) {
    skeletal::BlendingJob job;
    job.threshold = 0.01f;
    job.layers = layers;
    job.layer_count = count;
    job.rest_pose = &rest;
    job.rest_count = 1;
    job.output = &result;
    job.output_count = 1;
    return job;
  };
  for (const BlendCase& c : blends) {
    const skeletal::BlendingLayer layers[2] = {{c.w0, c.first, 1}, {c.w1, c.second, 1}};
    EXPECT(c.what, blend_job(layers, 2).run() && near3(skeletal::soa_get(result, 0).translation, c.translation) &&
                       near3(skeletal::soa_get(result, 0).scale, glm::vec3(1)));
  }
  {
    // Every lane of a block blends, the last as the first: scales 2 and 4 weighed 0.25 and 0.75.
    SoaTransform small = skeletal::soa_identity(), large = skeletal::soa_identity();
    for (i32 lane = 0; lane < 4; ++lane) {
      skeletal::soa_set(small, lane, xf(glm::vec3((f32)lane, 0, 0), kIdentity, glm::vec3(2)));
      skeletal::soa_set(large, lane, xf(glm::vec3(0, (f32)lane, 0), kIdentity, glm::vec3(4)));
    }
    const skeletal::BlendingLayer layers[2] = {{0.25f, &small, 1}, {0.75f, &large, 1}};
    bool every = blend_job(layers, 2).run();
    for (i32 lane = 0; every && lane < 4; ++lane)
      every = near3(skeletal::soa_get(result, lane).translation, glm::vec3(0.25f * (f32)lane, 0.75f * (f32)lane, 0)) &&
              near3(skeletal::soa_get(result, lane).scale, glm::vec3(3.5f));
    EXPECT("each of a block's four lanes blends its translation and scale by the weights", every);
  }
  {
    const skeletal::BlendingLayer layers[2] = {{0.5f, &qa, 1}, {0.5f, &qb, 1}};
    skeletal::BlendingJob job = blend_job(layers, 2);
    EXPECT("q and -q blend to q, not to nothing", job.run() && same_rotation(skeletal::soa_get(result, 0).rotation, turn));
    job.threshold = 0.0f;
    const bool zero_threshold = job.run();
    job.threshold = 0.01f;
    const skeletal::BlendingLayer short_layer = {1.0f, &qa, 0};
    job.layers = &short_layer;
    job.layer_count = 1;
    EXPECT("a threshold of 0 or a layer shorter than the rest pose is refused", !zero_threshold && !job.run());
  }
}

// --- retargeting ----------------------------------------------------------------------------

struct Stage : render::test::SkeletalAssets {
  render::test::RecordingRenderer renderer{false};
  ScopedUniverse scope;
  Stage() {
    sk::register_pose_nodes();
    ski::reset_warnings();
  }
  Skeleton skeleton(const char* asset, const skeletal::RawSkeleton& raw) {
    return load(kSkeletonAssetType, asset, render::test::skeleton_bytes(raw));
  }
  Clip clip(const char* asset, const skeletal::RawAnimation& raw) { return load(kClipAssetType, asset, clip_bytes(raw)); }
};

void retargeting() {
  Stage st;
  Renderer* r = render::current();
  const Skeleton a = st.skeleton("test: skeleton/a", chain());
  const Skeleton a2 = st.skeleton("test: skeleton/a2", chain());
  const Skeleton big = st.skeleton("test: skeleton/big", chain(2.0f));
  {
    const RetargetTable* t = sk::retarget_table_get_or_create(r, a, a2);
    bool identity = t && t->joint_map.count == 3 && near(t->translation_scale, 1.0f);
    for (i32 j = 0; identity && j < 3; ++j)
      identity = t->joint_map[j] == j && same_rotation(t->pre_rotation[j], kIdentity) &&
                 same_rotation(t->post_rotation[j], kIdentity) && near3(t->scale_ratio[j], glm::vec3(1));
    EXPECT("identical skeletons: names match, identity rotations, unit scales, translation scale 1", identity);
    EXPECT("the table is cached under the ordered pair", sk::retarget_table_get_or_create(r, a, a2) == t &&
                                                             vn::hash::has(r->_retarget_tables, retarget_key(a, a2)) &&
                                                             !vn::hash::has(r->_retarget_tables, retarget_key(a2, a)));
    skeletal::Animation an(vn::default_allocator());
    skeletal::build_animation(moving(glm::vec3(0), glm::vec3(0, 4, 0)), an);
    skeletal::SamplingContext ctx(vn::default_allocator());
    vn::Array<SoaTransform> out(vn::default_allocator());
    EXPECT("retargeting between identical skeletons leaves the sampled pose unchanged",
           sk::sample_retargeted(r, a, a2, an, ctx, out, 0.5f) && near3(lane(out, 0).translation, glm::vec3(0, 2, 0)) &&
               near3(lane(out, 1).translation, glm::vec3(1, 0, 0)));
    EXPECT("twice the size: the estimate gives translation scale 2",
           near(sk::retarget_table_get_or_create(r, a, big)->translation_scale, 2.0f) &&
               near(sk::retarget_table_get_or_create(r, big, a)->translation_scale, 0.5f));
    EXPECT("on the big skeleton the root's motion doubles",
           sk::sample_retargeted(r, a, big, an, ctx, out, 0.5f) && near3(lane(out, 0).translation, glm::vec3(0, 4, 0)) &&
               near3(lane(out, 1).translation, glm::vec3(2, 0, 0)));
  }
  {
    // Six joints a side (two blocks of four lanes): the target's bones of lengths 2, 2, 3, 3, 3
    // (the median of the reach ratios 2, 2, 7/3, 2.5, 2.6 is 7/3), the last joint turned on both
    // and scaled (2, 3, 4) on the target at rest.
    const glm::quat turn = glm::angleAxis(0.7f, glm::normalize(glm::vec3(1, 2, 3)));
    skeletal::RawSkeleton src, dst;
    const f32 lengths[6] = {0, 2, 2, 3, 3, 3};
    for (i32 j = 0; j < 6; ++j) {
      const std::string name = "j" + std::to_string(j);
      const glm::quat q = j == 5 ? turn : kIdentity;
      src.joints.push_back({name, j - 1, xf(j ? glm::vec3(1, 0, 0) : glm::vec3(0), q)});
      dst.joints.push_back({name, j - 1, xf(glm::vec3(lengths[j], 0, 0), q, j == 5 ? glm::vec3(2, 3, 4) : glm::vec3(1))});
    }
    const Skeleton s6 = st.skeleton("test: skeleton/six", src), t6 = st.skeleton("test: skeleton/six, grown", dst);
    const RetargetTable* t = sk::retarget_table_get_or_create(r, s6, t6);
    bool turned = t && t->post_rotation.count == 6;
    for (i32 j = 0; turned && j < 6; ++j) turned = same_rotation(t->post_rotation[j], kIdentity) && same_rotation(t->pre_rotation[j], kIdentity);
    EXPECT("six joints: the reach ratios' median is the translation scale, 7/3", t && near(t->translation_scale, 7.0f / 3.0f));
    EXPECT("six joints: the same turn, scaled (2, 3, 4) on the target, retargets without a turn", turned);
    EXPECT("six joints: the last joint's rest scale (2, 3, 4) is its scale ratio on each axis",
           t && near3(t->scale_ratio[5], glm::vec3(2, 3, 4)) && near3(t->scale_ratio[4], glm::vec3(1)));
    // A clip holding the source's rest pose reads as the target's rest translations, joint by
    // joint in both blocks; one whose bones each reach half a unit past their rest adds that
    // half, scaled by 7/3, to each.
    for (const f32 past : {0.0f, 0.5f}) {
      skeletal::RawAnimation held;
      held.duration = 1.0f;
      held.tracks.resize(6);
      for (i32 j = 0; j < 6; ++j) held.tracks[(size_t)j].translations = {{0.0f, j ? glm::vec3(1 + past, 0, 0) : glm::vec3(0)}};
      skeletal::Animation an(vn::default_allocator());
      skeletal::build_animation(held, an);
      skeletal::SamplingContext ctx(vn::default_allocator());
      vn::Array<SoaTransform> out(vn::default_allocator());
      bool read = sk::sample_retargeted(r, s6, t6, an, ctx, out, 0.5f) && out.count == 2;
      for (i32 j = 0; read && j < 6; ++j)
        read = near3(lane(out, j).translation, glm::vec3(lengths[j] + (j ? past * 7.0f / 3.0f : 0.0f), 0, 0), 1e-3f);
      EXPECT(past ? "six joints: bones half a unit past the source's rest reach 7/6 past the target's, at each joint"
                  : "six joints: the source's rest pose retargets to the target's rest translation at each joint",
             read);
    }
  }
  // A map (B, A) of scale 2, with one pair naming a joint that is not there.
  const Skeleton other = st.skeleton("test: skeleton/other", raw_of({-1, 0, 1}, {{0, 0, 0}, {1, 0, 0}, {1, 0, 0}}));
  skeletal::RawSkeleton renamed = chain();
  renamed.joints[1].name = "elbow";
  renamed.joints[2].name = "hand";
  const Skeleton b = st.skeleton("test: skeleton/b", renamed);
  blocks::BlockStruct rows =
      st.rows_of(kRetargetMapAssetType, "vorn: asset/retarget_map.block", "modules/vorn/assets/asset/retarget_map.block.vn");
  st.load_row(kRetargetMapAssetType, rows, "test: retarget/ba",
              "skeleton_a = \"test: skeleton/b\" skeleton_b = \"test: skeleton/other\" scale = 2 "
              "mappings = [ { bone_a = \"elbow\" bone_b = \"j1\" } { bone_a = \"nowhere\" bone_b = \"j2\" } ]");
  {
    const RetargetTable* t = sk::retarget_table_get_or_create(r, other, b);
    EXPECT("a (B, A) map of scale 2 gives 0.5 from A to B", t && near(t->translation_scale, 0.5f));
    EXPECT("the map's pair maps j1 to elbow; root names still match; a pair whose joint is missing maps nothing",
           t && t->joint_map[0] == 0 && t->joint_map[1] == 1 && t->joint_map[2] == -1);
    const RetargetTable* forward = sk::retarget_table_get_or_create(r, b, other);
    EXPECT("the same map read forward gives 2", forward && near(forward->translation_scale, 2.0f));
  }
  {
    const Skeleton stranger = st.skeleton("test: skeleton/stranger", raw_of({-1, 0}, {{0, 0, 0}, {0, 3, 0}}));
    skeletal::RawSkeleton named = chain();
    for (auto& j : named.joints) j.name = "x" + j.name;
    const Skeleton apart = st.skeleton("test: skeleton/apart", named);
    skeletal::Animation an(vn::default_allocator());
    skeletal::build_animation(moving(glm::vec3(0), glm::vec3(0, 4, 0)), an);
    skeletal::SamplingContext ctx(vn::default_allocator());
    vn::Array<SoaTransform> out(vn::default_allocator());
    const bool ok = sk::sample_retargeted(r, apart, stranger, an, ctx, out, 0.5f);
    EXPECT("no names in common: every entry -1 and the target's rest pose",
           ok && sk::retarget_table_get_or_create(r, apart, stranger)->joint_map[0] == -1 &&
               near3(lane(out, 1).translation, glm::vec3(0, 3, 0)) && near3(lane(out, 0).translation, glm::vec3(0)));
    EXPECT("a dead skeleton gives no table", sk::retarget_table_get_or_create(r, a, 0xdeadu) == nullptr);
  }
  {
    // A map names its pair in order: one of (B, other) says nothing about A to B.
    const RetargetTable* t = sk::retarget_table_get_or_create(r, a, b);
    EXPECT("a map whose first skeleton is the target but whose second is not the source is not read",
           t && near(t->translation_scale, 1.0f) && t->joint_map[0] == 0 && t->joint_map[1] == -1);
    // Only one end in common, at its own place: (B, A) and (A, other) are not (B, other) either.
    const RetargetTable* from_b = sk::retarget_table_get_or_create(r, b, a);
    EXPECT("a map that shares only its first skeleton with the pair is not read",
           from_b && near(from_b->translation_scale, 1.0f) && from_b->joint_map[0] == 0 && from_b->joint_map[1] == -1);
    const RetargetTable* to_other = sk::retarget_table_get_or_create(r, a, other);
    EXPECT("a map that shares only its second skeleton with the pair is not read",
           to_other && near(to_other->translation_scale, 1.0f));
  }
  {
    // A map pair on the roots: the source root "hips" maps onto the target root j0.
    skeletal::RawSkeleton hipped = chain();
    hipped.joints[0].name = "hips";
    const Skeleton h = st.skeleton("test: skeleton/hipped", hipped);
    st.load_row(kRetargetMapAssetType, rows, "test: retarget/hips",
                "skeleton_a = \"test: skeleton/hipped\" skeleton_b = \"test: skeleton/a\" "
                "mappings = [ { bone_a = \"hips\" bone_b = \"j0\" } ]");
    const RetargetTable* t = sk::retarget_table_get_or_create(r, h, a);
    EXPECT("a map pair on the root joint maps the root", t && t->joint_map[0] == 0 && t->joint_map[1] == 1);
  }
  // The translation-scale estimate is the median of each joint's distance to the root, target
  // over source, with the roots away from the origin and the ratios out of order.
  {
    struct ScaleRow {
      const char* what;
      skeletal::RawSkeleton source, target;
      f32 scale;
    };
    const ScaleRow scales[] = {
        {"roots raised, arm twice as long", raw_of({-1, 0, 1}, {{0, 1, 0}, {1, 0, 0}, {1, 0, 0}}),
         raw_of({-1, 0, 1}, {{0, 1, 0}, {2, 0, 0}, {2, 0, 0}}), 2.0f},
        {"ratios 3, 1, 2 in joint order", raw_of({-1, 0, 0, 0}, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}}),
         raw_of({-1, 0, 0, 0}, {{0, 0, 0}, {3, 0, 0}, {0, 1, 0}, {0, 0, 2}}), 2.0f},
    };
    i32 n = 0;
    for (const ScaleRow& row : scales) {
      const std::string name = "test: skeleton/scale." + std::to_string(n++);
      const Skeleton from = st.skeleton((name + ".from").c_str(), row.source);
      const Skeleton to = st.skeleton((name + ".to").c_str(), row.target);
      const RetargetTable* t = sk::retarget_table_get_or_create(r, from, to);
      EXPECT(std::string("translation scale estimate/") + row.what, t && near(t->translation_scale, row.scale));
    }
  }
  // Rest onto rest: a clip holding the source's rest pose gives the target's, whatever rest
  // rotations and root offsets the two have; a move of the root from its rest is scaled onto
  // the target's rest.
  {
    const glm::quat bend = glm::angleAxis(glm::half_pi<f32>(), glm::vec3(0, 0, 1));
    const glm::quat lean = glm::angleAxis(-0.5f, glm::vec3(0, 1, 0));
    const glm::quat twist = glm::angleAxis(glm::half_pi<f32>(), glm::vec3(1, 0, 0));
    skeletal::RawSkeleton bent;
    bent.joints = {{"j0", -1, xf({0, 1, 0}, lean)}, {"j1", 0, xf({1, 0, 0}, twist)}, {"j2", 1, xf({1, 0, 0}, bend)}};
    skeletal::RawSkeleton straight;
    straight.joints = {{"j0", -1, xf({0, 2, 0})}, {"j1", 0, xf({2, 0, 0})}, {"j2", 1, xf({2, 0, 0})}};
    const Skeleton sb = st.skeleton("test: skeleton/bent", bent);
    const Skeleton ss = st.skeleton("test: skeleton/straight", straight);
    struct Pair {
      const char* what;
      Skeleton from, to;
      const skeletal::RawSkeleton *source, *target;
    };
    const Pair pairs[] = {{"bent onto straight", sb, ss, &bent, &straight}, {"straight onto bent", ss, sb, &straight, &bent}};
    for (const Pair& p : pairs) {
      skeletal::RawAnimation rest;
      rest.tracks.resize(3);
      for (i32 j = 0; j < 3; ++j) {
        rest.tracks[j].translations = {{0.0f, p.source->joints[j].transform.translation}};
        rest.tracks[j].rotations = {{0.0f, p.source->joints[j].transform.rotation}};
      }
      skeletal::Animation an(vn::default_allocator());
      skeletal::build_animation(rest, an);
      skeletal::SamplingContext ctx(vn::default_allocator());
      vn::Array<SoaTransform> out(vn::default_allocator());
      bool same = sk::sample_retargeted(r, p.from, p.to, an, ctx, out, 0.5f);
      for (i32 j = 0; same && j < 3; ++j)
        same = same_rotation(lane(out, j).rotation, p.target->joints[j].transform.rotation) &&
               near3(lane(out, j).translation, p.target->joints[j].transform.translation);
      EXPECT(std::string("rest onto rest/") + p.what, same);
    }
    // One up from the bent root's rest is twice as far up from the straight root's:
    // (0, 2, 0) + 2 * (0, 1, 0), the lean of the source's rest undone.
    skeletal::RawAnimation up;
    up.tracks.resize(3);
    up.tracks[0].translations = {{0.0f, glm::vec3(0, 2, 0)}};
    up.tracks[0].rotations = {{0.0f, lean}};
    for (i32 j = 1; j < 3; ++j) {
      up.tracks[j].translations = {{0.0f, bent.joints[j].transform.translation}};
      up.tracks[j].rotations = {{0.0f, bent.joints[j].transform.rotation}};
    }
    skeletal::Animation an(vn::default_allocator());
    skeletal::build_animation(up, an);
    skeletal::SamplingContext ctx(vn::default_allocator());
    vn::Array<SoaTransform> out(vn::default_allocator());
    const RetargetTable* t = sk::retarget_table_get_or_create(r, sb, ss);
    EXPECT("a root moved up from its rest moves up on the target, scaled",
           t && near(t->translation_scale, 2.0f) && sk::sample_retargeted(r, sb, ss, an, ctx, out, 0.5f) &&
               near3(lane(out, 0).translation, glm::vec3(0, 4, 0)) && same_rotation(lane(out, 0).rotation, kIdentity));
  }
}

// --- the clip track -------------------------------------------------------------------------

// A track kind that ticks after the clip kind (its id is larger): it notes the track data it
// is handed and the data destroyed so far.
struct Late {
  ID32 kind = 0;
  std::set<void*> destroyed;
  bool handed_destroyed = false;
  u32 ticks = 0;
};
Late g_late;

void* late_parse(WorldData&, blocks::BlockStruct, vn::Allocator* a, Entity, vn::Array<anim::AnimKey>& keys, f64) {
  anim::AnimKey k0, k1;
  k1.time = 1.0;
  k1.value = 1.0;
  k0.interpolation = k1.interpolation = core::id32("linear");
  vn::array::clear(keys);
  vn::array::push(keys, k0);
  vn::array::push(keys, k1);
  return VN_NEW(a, u32, 1u);
}
void late_tick(WorldData&, const vn::Array<anim::AnimSample>& samples) {
  g_late.ticks += 1;
  for (const anim::AnimSample& s : samples)
    if (g_late.destroyed.count(s.track_data)) g_late.handed_destroyed = true;
}
void late_destroy(WorldData&, vn::Allocator* a, Entity, void* data) {
  g_late.destroyed.insert(data);
  VN_DELETE(a, (u32*)data);
}

struct ClipStage : Stage {
  World w = 0;
  WorldData* wd = nullptr;
  Entity e = 0;
  std::vector<blocks::BlockStruct> anim_blocks;

  ClipStage() {
    anim_fixtures::define_anim_blocks();
    skeleton("test: skeleton/chain", chain());
    clip("test: clip/right", moving(glm::vec3(0), glm::vec3(4, 0, 0)));
    clip("test: clip/up", moving(glm::vec3(0, 2, 0), glm::vec3(0, 2, 0)));
    clip("test: clip/back", moving(glm::vec3(0, 0, 2), glm::vec3(0, 0, 2)));
    w = create(sk_id("skeleton.clips.test"));
    wd = get_data(w);
    e = with_skeleton("walker");
    g_late = Late{};
    for (const char* name : {"test: late.anim_track", "test: later.anim_track", "test: latest.anim_track", "test: z.anim_track"})
      if (sk_id(name) > sk::kClipTrack) {
        g_late.kind = sk_id(name);
        break;
      }
    anim::register_track_type(g_late.kind, late_parse, late_tick, nullptr, late_destroy, nullptr);
  }
  ~ClipStage() {
    destroy(w);
    for (blocks::BlockStruct b : anim_blocks) blocks::destroy(b);
  }
  Entity with_skeleton(const char* name) {
    Entity x = entity::create_named(w, sk_id(name));
    modifier_create(sk::kModifier, x, [](const ModifierInitInfo& info) {
      const char* vn = "skeleton = \"test: skeleton/chain\"";
      blocks::parse_fields_vn_text(info.data, info.instance, vn, strlen(vn));
    });
    test_support::settle_world(w);
    anim::make(x);
    return x;
  }
  // Plays a one-track clip animation (plus a late-kind track when asked) at `at` seconds.
  // reset_on_stop -1 leaves the field out.
  u32 play(Entity x, const char* clip_asset, f32 at, f64 blend, i32 reset_on_stop = 0, bool late = false) {
    std::string tracks = std::string("{ id = \"clip\" kind = \"") + sk::kClipTrackName + "\" settings = { type = \"" +
                         sk::kClipTrackName + "\" clip = \"" + clip_asset + "\"" +
                         (reset_on_stop < 0 ? "" : reset_on_stop ? " reset_on_stop = true" : " reset_on_stop = false") + " } }";
    if (late) tracks += std::string(" { id = \"late\" kind = \"") + strings::get(g_late.kind) + "\" }";
    blocks::BlockStruct b = anim_fixtures::anim_block("tracks = [ " + tracks + " ]");
    anim_blocks.push_back(b);
    return anim::play_block(x, b, anim_fixtures::row0(b), 0, at, blend, false);
  }
  // Plays a one-track animation whose clip field holds `clip` as given (a live handle, an
  // asset id or both); false when the value did not reach the field.
  u32 play_value(Entity x, const blocks::BlockFieldValue& clip, f32 at) {
    const std::string track = std::string("{ id = \"clip\" kind = \"") + sk::kClipTrackName + "\" settings = { type = \"" +
                              sk::kClipTrackName + "\" clip = \"\" } }";
    blocks::BlockStruct b = anim_fixtures::anim_block("tracks = [ " + track + " ]");
    anim_blocks.push_back(b);
    const blocks::BlockInstance row = anim_fixtures::row0(b);
    const blocks::BlockFieldPath at_clip = blocks::field_path_from_cstr(b, row, "tracks.0.settings.clip");
    blocks::field_path_set(b, row, at_clip, clip);
    const blocks::BlockFieldValue back = blocks::field_path_value(b, row, at_clip);
    if (back.type != blocks::BlockFieldType::asset || back.as.asset.wide != clip.as.asset.wide ||
        back.as.asset.asset != clip.as.asset.asset)
      return 0;
    return anim::play_block(x, b, row, 0, at, -1.0, false);
  }
  void tick(f64 dt) { anim::tick_animation(*wd, dt); }
  glm::vec3 root(Entity x) const {
    const PoseData* p = pose_data(sk::get_pose(x));
    return p ? skeletal::soa_get(p->locals[0], 0).translation : glm::vec3(-99);
  }
};

void clip_track() {
  {
    ClipStage st;
    const u32 h = st.play(st.e, "test: clip/right", 0.25f, -1.0);
    st.tick(0.0);
    EXPECT("one track samples the clip at the animation's position", h && near3(st.root(st.e), glm::vec3(1, 0, 0)));
    EXPECT("the animation lasts as long as the clip", near(anim::interval_get_duration(st.w, anim::get_interval(st.e, h)), 1.0f));
    const f64 half = 0.5;
    EXPECT("\"weight\" is the clip track's parameter; another name, or no value, sets nothing",
           anim::track_set(st.e, h, core::id32("clip"), core::id32("weight"), &half) == 1 &&
               anim::track_set(st.e, h, core::id32("clip"), core::id32("speed"), &half) == 0 &&
               anim::track_set(st.e, h, core::id32("clip"), core::id32("weight"), nullptr) == 0);
    st.tick(0.0);
    EXPECT("a weight of 0.5 alone still gives the clip (weights are normalised)", near3(st.root(st.e), glm::vec3(1, 0, 0)));
    const u32 up = st.play(st.e, "test: clip/up", 0.25f, -1.0);
    st.tick(0.0);
    EXPECT("two without blend-in play by their weights (0.5 and 1)",
           up && near3(st.root(st.e), (glm::vec3(1, 0, 0) * 0.5f + glm::vec3(0, 2, 0)) / 1.5f));
    // A weight that is not a number reads as 0, warned once for the track.
    const f64 nan = std::nan("");
    anim::track_set(st.e, h, core::id32("clip"), core::id32("weight"), &nan);
    const i32 warned = vorn::test::count_problem_lines("the weight is not a finite number, read as 0", [&] {
      st.tick(0.0);
      st.tick(0.0);
    });
    EXPECT("a NaN weight reads as 0 with one warning: the other track alone plays",
           warned == 1 && near3(st.root(st.e), glm::vec3(0, 2, 0)));
  }
  {
    ClipStage st;
    const u32 first = st.play(st.e, "test: clip/right", 0.25f, -1.0);
    st.tick(0.0);
    const u32 second = st.play(st.e, "test: clip/up", 0.25f, 1.0);
    st.tick(0.25);
    EXPECT("a blend-in crossfades: f = 0.25 for the newer, 0.75 for the older",
           near3(st.root(st.e), glm::vec3(0.75f, 0.5f, 0)) && anim::valid(st.e, first));
    st.tick(0.5);
    EXPECT("at f = 0.75", near3(st.root(st.e), glm::vec3(0.25f, 1.5f, 0)));
    st.tick(0.25);
    EXPECT("at f = 1 only the newer plays and the older is stopped",
           near3(st.root(st.e), glm::vec3(0, 2, 0)) && !anim::valid(st.e, first) && anim::valid(st.e, second));
  }
  {
    ClipStage st;
    const u32 first = st.play(st.e, "test: clip/right", 0.25f, -1.0, false, true);
    const u32 second = st.play(st.e, "test: clip/up", 0.25f, -1.0);
    st.tick(0.0);
    const u32 third = st.play(st.e, "test: clip/back", 0.25f, 1.0);
    st.tick(0.5);
    EXPECT("a third with blend-in stops the oldest at once and fades between the other two",
           !anim::valid(st.e, first) && anim::valid(st.e, second) && anim::valid(st.e, third) &&
               near3(st.root(st.e), glm::vec3(0, 1, 1)));
    EXPECT("the stopped animation's data of a later kind was not freed before that kind ticked",
           g_late.ticks >= 2 && !g_late.destroyed.empty() && !g_late.handed_destroyed);
  }
  {
    ClipStage st;
    LogCapture log(spdlog::level::err);
    const u32 h = st.play(st.e, "test: clip/missing", 0.0f, -1.0);
    st.tick(0.0);
    EXPECT("a clip that is not loaded logs the invalid-clip error and leaves the rest pose",
           h && log.has("can't play skeleton clip track, invalid clip `test: clip/missing`") &&
               near3(st.root(st.e), glm::vec3(0)));
    Entity bare = entity::create_named(st.w, sk_id("bare"));
    anim::make(bare);
    st.play(bare, "test: clip/right", 0.0f, -1.0);
    EXPECT("an entity without the skeleton modifier logs and plays nothing",
           log.has("entity `" + std::to_string((u32)bare) + "` has no skeleton modifier attached"));
  }
  {
    // A clip field holding a live handle, untagged as scripts hold clips (the live access
    // mode), before its asset id; a stale handle or one tagged as another kind is passed over.
    ClipStage st;
    const Skeleton chain_skeleton = assets::get_handle(kSkeletonAssetType, sk_id("test: skeleton/chain"));
    const std::vector<u8> bytes = clip_bytes(moving(glm::vec3(0, 0, 3), glm::vec3(0, 0, 3)));
    const Clip live = clip_add_from_archive(bytes.data(), bytes.size(), chain_skeleton);
    const Clip stale = clip_add_from_archive(bytes.data(), bytes.size(), chain_skeleton);
    clip_destroy(stale);
    const ID32 up = sk_id("test: clip/up");
    auto value = [](u64 wide, ID32 asset) {
      blocks::BlockFieldValue v;
      v.type = blocks::BlockFieldType::asset;
      v.as.asset = blocks::BlockAsset{asset, 0, wide};
      return v;
    };
    struct HandleCase {
      const char* what;
      blocks::BlockFieldValue clip;
      glm::vec3 root;  // (-1, -1, -1): the invalid-clip error and the rest pose
    };
    const HandleCase cases[] = {
        {"a clip track on a live handle alone plays that clip", value(live, 0), glm::vec3(0, 0, 3)},
        {"a clip track takes its live handle before its asset id", value(live, up), glm::vec3(0, 0, 3)},
        {"a clip track naming its clip by asset id plays it", value(0, up), glm::vec3(0, 2, 0)},
        {"a clip track on a destroyed handle beside an asset id plays the id's clip", value(stale, up), glm::vec3(0, 2, 0)},
        {"a clip track on a handle tagged as another kind plays the id's clip", value(core::tag(live, core::Tag::image), up),
         glm::vec3(0, 2, 0)},
        {"a clip track on a destroyed handle alone logs the invalid clip", value(stale, 0), glm::vec3(-1)},
    };
    EXPECT("a run-time clip is made and a destroyed one is not valid", clip_valid(live) && !clip_valid(stale));
    for (const HandleCase& c : cases) {
      const Entity x = st.with_skeleton(("handles " + std::to_string(&c - cases)).c_str());
      LogCapture log(spdlog::level::err);
      const u32 h = st.play_value(x, c.clip, 0.5f);
      st.tick(0.0);
      const bool invalid = c.root.x < 0;
      EXPECT(c.what, h && log.has("can't play skeleton clip track, invalid clip") == invalid &&
                         near3(st.root(x), invalid ? glm::vec3(0) : c.root));
    }
    clip_destroy(live);
  }
  {
    ClipStage st;
    const std::vector<u8> bytes = clip_bytes(moving(glm::vec3(0), glm::vec3(4, 0, 0)));
    const Clip made_big = clip_add_from_archive(bytes.data(), bytes.size(), st.skeleton("test: skeleton/big", chain(2.0f)));
    assets::set_handle(kClipAssetType, sk_id("test: clip/right_big"), made_big);
    st.play(st.e, "test: clip/right_big", 0.5f, -1.0);
    st.tick(0.0);
    EXPECT("a track's clip made for a skeleton twice the size is retargeted: the root moves half as far",
           near3(st.root(st.e), glm::vec3(1, 0, 0)));
  }
  {
    ClipStage st;
    const u32 kept = st.play(st.e, "test: clip/right", 0.5f, -1.0);
    st.tick(0.0);
    anim::stop_anim(st.e, kept, true);
    EXPECT("without reset_on_stop the pose keeps the last blend", near3(st.root(st.e), glm::vec3(2, 0, 0)));
    const u32 h = st.play(st.e, "test: clip/right", 0.5f, -1.0, true);
    st.tick(0.0);
    const bool moved = near3(st.root(st.e), glm::vec3(2, 0, 0));
    anim::stop_anim(st.e, h, true);
    EXPECT("reset_on_stop returns the pose to the rest pose", moved && near3(st.root(st.e), glm::vec3(0)));
  }
  {
    ClipStage st;
    const u32 h = st.play(st.e, "test: clip/right", 0.5f, -1.0, -1);
    st.tick(0.0);
    anim::stop_anim(st.e, h, true);
    EXPECT("a track without reset_on_stop keeps the last blend when stopped", near3(st.root(st.e), glm::vec3(2, 0, 0)));
    const u32 r = st.play(st.e, "test: clip/right", 0.5f, -1.0, 1);
    st.tick(0.0);
    anim::stop_anim(st.e, r, false);
    EXPECT("reset_on_stop returns the pose to the rest pose on a stop that asks for no reset too", near3(st.root(st.e), glm::vec3(0)));
  }
  {
    // A blend-in that has not begun (f = 0) stops nothing yet: the three blend by their weights.
    ClipStage st;
    const u32 first = st.play(st.e, "test: clip/right", 0.25f, -1.0);
    const u32 second = st.play(st.e, "test: clip/up", 0.25f, -1.0);
    st.tick(0.0);
    const u32 third = st.play(st.e, "test: clip/back", 0.25f, 1.0);
    st.tick(0.0);
    EXPECT("a third whose blend-in has not begun stops none of the three",
           anim::valid(st.e, first) && anim::valid(st.e, second) && anim::valid(st.e, third));
  }
  {
    ClipStage st;
    Entity other = st.with_skeleton("other");
    const u32 h = st.play(st.e, "test: clip/right", 0.5f, -1.0);
    const u32 o = st.play(other, "test: clip/up", 0.5f, -1.0);
    st.tick(0.0);
    modifier_destroy(sk::kModifier, st.e);
    test_support::deliver_queued();
    test_support::settle_world(st.w);
    st.tick(0.0);
    EXPECT("a skeleton detached while its clip plays: its animation stops, the other entity's pose stays its own",
           !sk::has(st.e) && !anim::valid(st.e, h) && anim::valid(other, o) && near3(st.root(other), glm::vec3(0, 2, 0)));
  }
}

// --- clip and blend nodes -------------------------------------------------------------------

void nodes() {
  Stage st;
  const Skeleton skel = st.skeleton("test: skeleton/chain", chain());
  const Clip right = st.clip("test: clip/right", moving(glm::vec3(0), glm::vec3(4, 0, 0)));
  std::vector<PoseGraph> graphs;
  auto node = [&](ID32 kind, const std::string& vn) {
    PoseGraph g = pose_graph_create(skel);
    graphs.push_back(g);
    PoseNode n = pose_node_create(kind);
    pose_graph_node_add(g, n);
    blocks::parse_fields_vn_text(pose_node_block(n), blocks::get_instance_at(pose_node_block(n), 0), vn.data(), vn.size());
    return n;
  };
  auto root = [](PoseNode n) { return skeletal::soa_get(pose_data(pose_node_pose(n))->locals[0], 0).translation; };
  auto time_of = [](PoseNode n) {
    return rows::row_num(assets::AssetView(pose_node_block(n), blocks::get_instance_at(pose_node_block(n), 0)),
                         core::id32("time"), -1.0);
  };
  const std::string clip = "clip = " + std::to_string(right) + " ";
  // The same motion made for a skeleton twice the size: retargeted, the root moves half as far.
  const std::vector<u8> big_bytes = clip_bytes(moving(glm::vec3(0), glm::vec3(4, 0, 0)));
  const Clip made_big = clip_add_from_archive(big_bytes.data(), big_bytes.size(), st.skeleton("test: skeleton/big", chain(2.0f)));
  const Clip slow = st.clip("test: clip/slow", moving(glm::vec3(0), glm::vec3(4, 0, 0), 2.0f));
  struct ClipCase {
    const char* what;
    std::string settings;
    f64 dt;
    f32 x;       // sampled root x (4 x ratio)
    f64 written;  // `time` afterwards
  };
  const ClipCase cases[] = {
      {"time 1.5 on a 1-second clip samples 0.5 and writes 0.5 back", clip + "time = 1.5", 0.016, 2.0f, 0.5},
      {"rate 0 and offset 0 hold the pose at `time`", clip + "time = 0.25", 0.5, 1.0f, 0.25},
      {"t = -0.25 (rate -1) wraps to 0.75", clip + "rate = -1", 0.25, 3.0f, 0.75},
      {"rate 2 advances two seconds of clip per second", clip + "rate = 2 time = 0.1", 0.1, 1.2f, 0.3},
      {"a step that is not a number holds the time", clip + "time = 0.25 rate = 1", std::nan(""), 1.0f, 0.25},
      {"a clip made for a skeleton twice the size moves the root half as far",
       "clip = " + std::to_string(made_big) + " time = 0.5", 0.0, 1.0f, 0.5},
      {"time 5 on a 2-second clip wraps to 1, half way", "clip = " + std::to_string(slow) + " time = 5", 0.0, 2.0f, 1.0},
  };
  for (const ClipCase& c : cases) {
    PoseNode n = node(kClipNode, c.settings);
    pose_graph_tick(graphs.back(), c.dt);
    EXPECT(c.what, near3(root(n), glm::vec3(c.x, 0, 0)) && std::fabs(time_of(n) - c.written) < 1e-6);
  }
  {
    // A project's own layout of the clip node, `time` first: the time is still written back.
    const vorn::test::blocks_fixture::DefinitionPutBack back{sk::kClipNode, ski::clip_node_block_text()};
    const char kTimeFirst[] =
        "block = { fields = [ { name = \"time\" type = \"number\" default = 0 }"
        " { name = \"clip\" type = \"number\" default = 0 } { name = \"rate\" type = \"number\" default = 0 } ] }\n";
    blocks::define(sk::kClipNode, kTimeFirst, sizeof(kTimeFirst) - 1);
    PoseNode n = node(kClipNode, clip + "rate = 1");
    pose_graph_tick(graphs.back(), 0.25);
    pose_graph_tick(graphs.back(), 0.25);
    EXPECT("a clip node block of the project's own layout, `time` first, moves on by the rate and writes it back",
           near3(root(n), glm::vec3(2, 0, 0)) && std::fabs(time_of(n) - 0.5) < 1e-6);
  }
  {
    PoseNode n = node(kClipNode, clip + "offset = 0.25");
    pose_graph_tick(graphs.back(), 0.016);
    const f64 first = time_of(n);
    pose_graph_tick(graphs.back(), 0.016);
    EXPECT("offset 0.25 with rate 0 writes 0.25, then 0.5", std::fabs(first - 0.25) < 1e-6 && std::fabs(time_of(n) - 0.5) < 1e-6);
  }
  {
    PoseNode n = node(kClipNode, clip + "time = 0.5");
    blocks::field_set<f64>(pose_node_block(n), blocks::get_instance_at(pose_node_block(n), 0),
                           blocks::get_field_index(pose_node_block(n), core::id32("rate")), -1, std::nan(""));
    const i32 warned = vorn::test::count_problem_lines("not a finite number", [&] {
      pose_graph_tick(graphs.back(), 0.1);
      pose_graph_tick(graphs.back(), 0.1);
    });
    EXPECT("a NaN rate reads as 0, warned once for the node",
           near3(root(n), glm::vec3(2, 0, 0)) && std::fabs(time_of(n) - 0.5) < 1e-6 && warned == 1);
  }
  {
    const Clip flat = st.clip("test: clip/flat", moving(glm::vec3(1, 0, 0), glm::vec3(3, 0, 0)));
    clip_data(flat)->animation->duration = 0.0f;
    PoseNode n = node(kClipNode, "clip = " + std::to_string(flat) + " time = 0.7 rate = 1");
    pose_graph_tick(graphs.back(), 0.1);
    const glm::vec3 r = root(n);
    EXPECT("a clip of length 0 samples ratio 0 and writes 0 into `time`, no NaN",
           time_of(n) == 0.0 && near3(r, glm::vec3(1, 0, 0)) && std::isfinite(r.x));
  }

  // Blend: layer poses with the root at x = 1, 2, 3.
  std::vector<Pose> poses;
  for (i32 k = 0; k < 3; ++k) {
    Pose p = pose_create();
    pose_set_skeleton(p, skel);
    PoseData* d = pose_edit(p);
    skeletal::Transform t = skeletal::soa_get(d->locals[0], 0);
    t.translation = glm::vec3((f32)(k + 1), 0, 0);
    skeletal::soa_set(d->locals[0], 0, t);
    pose_set_locals(p, d->locals.items, d->locals.count);
    poses.push_back(p);
  }
  const Pose dead = pose_create();
  pose_destroy(dead);
  auto layers = [&](const std::vector<Pose>& of, const std::vector<f32>& weights) {
    std::string s = "layers = [";
    for (size_t i = 0; i < of.size(); ++i)
      s += " { pose = " + std::to_string(of[i]) + " weight = " + std::to_string(weights[i]) + " }";
    return s + " ] ";
  };
  struct BlendCase {
    const char* what;
    std::string settings;
    f32 x;
  };
  const std::vector<Pose> three = {poses[0], poses[1], poses[2]};
  const BlendCase blends[] = {
      {"blend_position 0.5 over three layers: weights 0, 1, 0", layers(three, {1, 1, 1}) + "blend_position = 0.5", 2.0f},
      {"blend_position 0.25: weights 0.5, 0.5, 0", layers(three, {1, 1, 1}) + "blend_position = 0.25", 1.5f},
      {"a position above 1 acts as 1", layers(three, {1, 1, 1}) + "blend_position = 4", 3.0f},
      {"the default position keeps each layer's weight", layers(three, {1, 0, 1}), 2.0f},
      {"a dead layer pose does not count towards N", layers({poses[0], dead, poses[2]}, {1, 1, 1}) + "blend_position = 0.5",
       2.0f},
      {"one layer with a position takes weight 1", layers({poses[2]}, {0}) + "blend_position = 0", 3.0f},
      {"no layers give the rest pose", "", 0.0f},
      {"a threshold of 1 over a layer of weight 0.1 fills the rest with the rest pose", layers({poses[0]}, {0.1f}) + "threshold = 1",
       0.1f},
      {"a negative threshold is the default one", layers({poses[0]}, {0.1f}) + "threshold = -1", 1.0f},
  };
  for (const BlendCase& c : blends) {
    PoseNode n = node(kBlendNode, c.settings);
    pose_graph_tick(graphs.back(), 0.016);
    EXPECT(c.what, near3(root(n), glm::vec3(c.x, 0, 0)));
  }
  for (PoseGraph g : graphs) pose_graph_destroy(g);
  for (Pose p : poses) pose_destroy(p);
}

// --- the Skeleton module ----------------------------------------------------------------------

void skeleton_module() {
  ClipStage st;
  const Skeleton other = st.skeleton("test: skeleton/other", raw_of({-1, 0}, {{0, 0, 0}, {0, 1, 0}}));
  Entity plain = entity::create_named(st.w, sk_id("plain"));
  test_support::BindingVM script{"skeleton_bind_case_",
                                 std::string("import \"") + sk::kModifierName + "\" for Skeleton\n"};
  const std::string source = vorn::test::blocks_fixture::read_source("modules/vorn/assets/system/skeleton.modifier.wren");
  EXPECT("the Skeleton module declares with every method bound",
         !source.empty() && script.declare(sk::kModifierName, source.c_str()));
  const std::string E = test_support::script_entity(st.e), P = test_support::script_entity(plain);
  // A pose moved away from the rest pose, of the entity's skeleton, and one of another skeleton.
  Pose mine = pose_create();
  pose_set_skeleton(mine, sk::get_skeleton(st.e));
  PoseData* d = pose_edit(mine);
  skeletal::Transform t = skeletal::soa_get(d->locals[0], 0);
  t.translation = glm::vec3(5, 0, 0);
  skeletal::soa_set(d->locals[0], 0, t);
  pose_set_locals(mine, d->locals.items, d->locals.count);
  Pose foreign = pose_create();
  pose_set_skeleton(foreign, other);
  struct BindCase {
    std::string body, expect;
  };
  const BindCase cases[] = {
      {"return [Skeleton.has(" + E + "), Skeleton.has(" + P + ")]", "[true, false]"},
      {"return Skeleton.get_pose(" + E + ") == " + std::to_string(sk::get_pose(st.e)), "true"},
      {"return [Skeleton.get_skeleton(" + E + ") == " + std::to_string(sk::get_skeleton(st.e)) + ", Skeleton.get_skeleton(" +
           P + ")]",
       "[true, 0]"},
      {"Skeleton.set_pose(" + E + ", " + std::to_string(foreign) + ")\nreturn 1", "1"},
  };
  // Every method checks its entity: a destroyed one is the entity error, not an answer.
  Entity gone = entity::create(st.w);
  entity::destroy(gone);
  process_pending_destroys();
  const std::string GONE = test_support::script_entity(gone);
  const std::string dead = "!invalid or destroyed entity `" + std::to_string(gone) + "` for arg `entity`!";
  for (const char* call : {"has(%)", "get_pose(%)", "set_pose(%, 0)", "get_skeleton(%)", "set_constraints(%, 0)"}) {
    std::string body = std::string("return Skeleton.") + call;
    body.replace(body.find('%'), 1, GONE);
    EXPECT(body + " -> the entity error", script.run(body) == dead);
  }
  for (const BindCase& c : cases) EXPECT(c.body + " -> " + c.expect, script.run(c.body) == c.expect);
  EXPECT("set_pose with a pose of another skeleton changes nothing", near3(st.root(st.e), glm::vec3(0)));
  script.run("Skeleton.set_pose(" + E + ", " + std::to_string(mine) + ")\nreturn 1");
  EXPECT("set_pose copies a pose of the same skeleton", near3(st.root(st.e), glm::vec3(5, 0, 0)));
  // A constraint handle travels as its low 32 bits; anything else, or out of range, clears the set.
  const Skeleton own = sk::get_skeleton(st.e);
  struct HandleCase {
    std::string arg;
    u32 expect;
  };
  const HandleCase handles[] = {
      {"7", 7u},      {"4294967296 + 9", 9u}, {"4294967295", 0xffffffffu}, {"\"7\"", 0u}, {"null", 0u},
      {"-1", 0u},     {"-5", 0u},             {"1 / 0", 0u},               {"-1 / 0", 0u}, {"0 / 0", 0u},
      {"18446744073709551616 * 2", 0u},
  };
  for (const HandleCase& c : handles) {
    script.run("Skeleton.set_constraints(" + E + ", 3)\nreturn 1");
    script.run("Skeleton.set_constraints(" + E + ", " + c.arg + ")\nreturn 1");
    const PoseData* pd = pose_data(sk::get_pose(st.e));
    EXPECT("set_constraints(" + c.arg + ") leaves the handle " + std::to_string(c.expect) + " on skeleton and pose",
           skeleton_get_constraints(own) == c.expect && pd && pd->constraints == c.expect);
  }
  script.run("Skeleton.set_constraints(" + E + ", 0)\nreturn 1");
  script.close();
  pose_destroy(mine);
  pose_destroy(foreign);
}

// --- the fixture game -----------------------------------------------------------------------

// A game that loads a two-joint skeleton and a clip turning its arm a quarter turn about z in
// one second (archives in its own folder, compiled by the asset build), plays the clip through
// a pose graph's clip node at rate 1 for 30 ticks of 1/60 s and logs the arm's rotation.
const char kSkeletonGame[] = R"GAME(import "vorn/io" for IO
import "vorn: world" for World
import "vorn: blocks" for Block
import "vorn: assets" for Assets
import "vorn: render" for Clip, Skeleton, Pose, PoseGraph, PoseNode

class Game {
  construct new(handler) {
    _ticks = 0
  }

  ready() {
    // A world registers the engine's pose node kinds.
    _world = World.create_("skeleton.fixture")
    var skeleton = Assets.get_handle("vorn: type/skeleton.asset", "rig")
    var clip = Assets.get_handle("vorn: type/clip.asset", "wave")
    Sys.print("fixture / skeleton / skeleton %(Skeleton.valid(skeleton)) clip %(Clip.valid(clip)) of %(Clip.get_duration(clip)) s")
    _graph = PoseGraph.create(skeleton)
    _node = PoseNode.create("vorn: pose/clip.pose_node")
    var block = PoseNode.block(_node)
    Block.parse_fields_vn(block, Block.get_at(block, 0), "{ clip = %(clip) rate = 1 }")
    PoseGraph.node_add(_graph, _node)
  }

  tick(delta) {
    _ticks = _ticks + 1
    PoseGraph.tick(_graph, 1 / 60)
    if (_ticks == 30) {
      var r = Pose.get_bone_rotation(PoseGraph.pose(_graph), "arm")
      Sys.print("fixture / skeleton / tick 30 arm rotation %(r[0]) %(r[1]) %(r[2]) %(r[3])")
      // The graph frees its nodes.
      PoseGraph.destroy(_graph)
      World.destroy_(_world)
      IO.shutdown()
    }
  }

  destroy() {}
}
)GAME";

void fixture_game() {
  namespace pt = script::project_testing;
  if (!pt::dev_runtime_runs_projects()) {
    VORN_SKIP("world.skeleton.clips", "a game plays a clip through a pose graph", "the stored development runtime does not run projects yet");
    return;
  }
  pt::TempDir t;
  const std::string project = pt::copy_sample(t);
  skeletal::RawSkeleton raw = raw_of({-1, 0}, {{0, 0, 0}, {1, 0, 0}});
  raw.joints[0].name = "root";
  raw.joints[1].name = "arm";
  skeletal::RawAnimation wave;
  wave.duration = 1.0f;
  wave.tracks.resize(2);
  wave.tracks[0].translations = {{0.0f, glm::vec3(0)}};
  wave.tracks[1].translations = {{0.0f, glm::vec3(1, 0, 0)}};
  wave.tracks[1].rotations = {{0.0f, kIdentity}, {1.0f, glm::angleAxis(glm::half_pi<f32>(), glm::vec3(0, 0, 1))}};
  const std::vector<u8> skeleton = render::test::skeleton_bytes(raw), clip = clip_bytes(wave);
  pt::put(project + "/rig.skeleton", std::string(skeleton.begin(), skeleton.end()));
  pt::put(project + "/wave.animation", std::string(clip.begin(), clip.end()));
  pt::put(project + "/vorn.memory.track", "");
  pt::put(project + "/game.wren", kSkeletonGame);
  const pt::ChildRun r = pt::run_engine(project, {"run"});
  EXPECT("the skeleton game exits by itself with 0 (got " + std::to_string(r.exit_code) + ")", r.exit_code == 0 && !r.timed_out);
  EXPECT("allocation tracking was on", pt::has(r, "vorn / memory / tracking from process start"));
  EXPECT("the asset build loaded the skeleton and the 1-second clip",
         pt::has(r, "fixture / skeleton / skeleton true clip true of 1 s"));
  // 30 ticks of 1/60 s at rate 1: half the clip, an eighth of a turn (within a tick of it).
  f32 q[4] = {0, 0, 0, 0};
  const size_t at = r.out.find("fixture / skeleton / tick 30 arm rotation ");
  const bool logged = at != std::string::npos &&
                      sscanf(r.out.c_str() + at, "fixture / skeleton / tick 30 arm rotation %f %f %f %f", &q[0], &q[1], &q[2], &q[3]) == 4;
  const f32 angle = 2.0f * std::atan2(q[2], q[3]) * 180.0f / glm::pi<f32>();
  EXPECT("after 30 ticks the arm has turned about z by half the clip's quarter turn (got " + std::to_string(angle) + " degrees)",
         logged && near(q[0], 0.0f) && near(q[1], 0.0f) && angle > 45.0f - 1.6f && angle < 45.0f + 0.1f);
  EXPECT("no method was missing and nothing leaked in world or render",
         !pt::has(r, "missing bind method") && !pt::has(r, "Could not find foreign method") && !pt::has(r, "leaks in `world`") &&
             !pt::has(r, "leaks in `render`"));
  if (r.exit_code != 0 || !logged) spdlog::info("{}\n", r.out);
}

void register_world_skeleton_clips() {
  vorn::test::register_test("world.skeleton.clips", "sampling and blending rules", rules);
  vorn::test::register_test("world.skeleton.clips", "retarget tables", retargeting);
  vorn::test::register_test("world.skeleton.clips", "the skeleton clip track", clip_track);
  vorn::test::register_test("world.skeleton.clips", "clip and blend nodes", nodes);
  vorn::test::register_test("world.skeleton.clips", "the Skeleton module", skeleton_module);
  vorn::test::register_test("world.skeleton.clips", "fixture game", fixture_game);
}
VORN_TEST_REGISTRAR(register_world_skeleton_clips);

}}  // namespace VORN_UNIT

}  // namespace vorn::world::skeleton_clips_test
