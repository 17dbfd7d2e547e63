// Skeleton clips on entities: the retarget tables that map a clip sampled on one skeleton onto
// another (built once per ordered pair, cached in the renderer), retargeted sampling, and the
// animation track kind "vorn: type/anim/skeleton_clip.anim_track" that samples clips at the
// animation's position and blends an entity's clips, crossfading towards the newest; and the
// clip and blend pose nodes.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_set>

#include <glm/gtc/quaternion.hpp>
#include <spdlog/spdlog.h>

#include "core/runtime/render/vorn.render.basis.row.h"
#include "core/runtime/render/vorn.render.skeleton.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/profiler/vorn.profiler.h"
#include "core/runtime/vorn.runtime.clock.h"
#include "core/runtime/world/vorn.anim.h"
#include "core/runtime/world/vorn.world.internal.h"
#include "core/runtime/world/mesh/vorn.world.skeleton.internal.h"

namespace vorn::world::skeleton {

namespace {

using skeletal::SoaTransform;

vn::Allocator* scratch() {
  return vn::scratch_allocator() ? (vn::Allocator*)vn::scratch_allocator() : vn::default_allocator();
}

ID32 name_id(const char* text) {
  return strings::initialized() ? strings::add(text) : core::hash_32(text, (u32)strlen(text));
}

glm::quat normalised_or_identity(const glm::quat& q) {
  const f32 len = glm::length(q);
  return len > 0.0f && std::isfinite(len) ? q / len : internal::kIdentity;
}

glm::quat inverse(const glm::quat& q) {
  const f32 d = glm::dot(q, q);
  return d > 0.0f ? glm::conjugate(q) / d : internal::kIdentity;
}

// The rotation of a model matrix: its axis columns normalised, then converted.
glm::quat matrix_rotation(const glm::mat4& m) {
  glm::mat3 r(m);
  for (i32 c = 0; c < 3; ++c) {
    const f32 len = glm::length(r[c]);
    if (len > 0.0f) r[c] /= len;
  }
  return glm::quat_cast(r);
}

skeletal::Transform rest_of(const skeletal::Skeleton& s, i32 j) { return skeletal::soa_get(s.rest[j >> 2], j & 3); }

void rest_models(const skeletal::Skeleton& s, vn::Array<glm::mat4>& out) {
  vn::array::resize(out, (u64)s.joint_count());
  skeletal::LocalToModelJob::whole(s, s.rest.items, s.rest.count, out.items, out.count).run();
}

// Runs the sampling job into `buffer` sized for `joints` (identity first), the context grown to
// fit; false when the job refuses.
bool sample_into(const skeletal::Animation& animation, skeletal::SamplingContext& context, i32 joints,
                 vn::Array<SoaTransform>& buffer, f32 ratio) {
  vn::array::resize(buffer, (u64)skeletal::soa_count(joints));
  for (SoaTransform& b : buffer) b = skeletal::soa_identity();
  if (context.max_tracks() < joints) context.resize(joints);
  skeletal::SamplingJob job;
  job.animation = &animation;
  job.context = &context;
  job.ratio = ratio;
  job.output = buffer.items;
  job.output_count = buffer.count;
  return job.run();
}

// Blends layers over the skeleton's rest pose into `pose` (all models recomputed); the pose
// stays as it was when the job refuses.
bool blend_into(const skeletal::Skeleton& skel, const vn::Array<skeletal::BlendingLayer>& layers, f32 threshold,
                render::Pose pose) {
  vn::Array<SoaTransform> out(scratch());
  vn::array::resize(out, skel.rest.count);
  memset((void*)out.items, 0, out.count * sizeof(SoaTransform));
  skeletal::BlendingJob job;
  job.threshold = threshold;
  job.layers = layers.items;
  job.layer_count = layers.count;
  job.rest_pose = skel.rest.items;
  job.rest_count = skel.rest.count;
  job.output = out.items;
  job.output_count = out.count;
  if (!job.run()) return false;
  render::pose_set_locals(pose, out.items, out.count);
  return true;
}

// The first retarget map between s and t; forward when it is (s, t).
const render::RetargetMapData* retarget_map_of(render::Renderer* r, render::Skeleton s, render::Skeleton t, bool& forward) {
  for (render::RetargetMapData* m : r->_retarget_maps) {
    if (!m) continue;
    if (m->skeleton_a == s && m->skeleton_b == t) {
      forward = true;
      return m;
    }
    if (m->skeleton_a == t && m->skeleton_b == s) {
      forward = false;
      return m;
    }
  }
  return nullptr;
}

render::RetargetTable* build_table(render::Renderer* r, render::Skeleton s, render::Skeleton t, const skeletal::Skeleton& src,
                                   const skeletal::Skeleton& dst) {
  vn::Allocator* a = r->_allocator;
  render::RetargetTable* table = VN_NEW(a, render::RetargetTable, a);
  table->source = s;
  table->target = t;
  const i32 S = src.joint_count(), T = dst.joint_count();

  vn::Hash<i32> target_index(scratch());
  for (i32 k = 0; k < T; ++k) vn::hash::set(target_index, (u64)name_id(dst.name(k)), k);
  vn::Array<ID32> source_names(scratch());
  vn::array::resize(source_names, (u64)S);
  for (i32 i = 0; i < S; ++i) source_names.items[i] = name_id(src.name(i));

  vn::array::resize(table->joint_map, (u64)S);
  vn::array::resize(table->pre_rotation, (u64)S);
  vn::array::resize(table->post_rotation, (u64)S);
  vn::array::resize(table->scale_ratio, (u64)S);
  vn::array::resize(table->source_offset, (u64)S);
  vn::array::resize(table->target_offset, (u64)S);
  for (i32 i = 0; i < S; ++i) {
    table->joint_map.items[i] = vn::hash::get(target_index, (u64)source_names.items[i], -1);
    table->pre_rotation.items[i] = internal::kIdentity;
    table->post_rotation.items[i] = internal::kIdentity;
    table->scale_ratio.items[i] = glm::vec3(1.0f);
    table->source_offset.items[i] = glm::vec3(0.0f);
    table->target_offset.items[i] = glm::vec3(0.0f);
  }

  f32 c = 0.0f;
  bool forward = true;
  if (const render::RetargetMapData* map = retarget_map_of(r, s, t, forward)) {
    for (const render::BoneMapping& pair : map->mappings) {
      const ID32 from = forward ? pair.bone_a : pair.bone_b;
      const ID32 to = forward ? pair.bone_b : pair.bone_a;
      for (i32 i = 0; i < S; ++i) {
        if (source_names.items[i] != from) continue;
        const i32 k = vn::hash::get(target_index, (u64)to, -1);
        if (k >= 0) table->joint_map.items[i] = k;
        break;
      }
    }
    if (map->scale > 0.0f) c = forward ? map->scale : 1.0f / map->scale;
  }

  vn::Array<glm::mat4> ms(scratch()), mt(scratch());
  rest_models(src, ms);
  rest_models(dst, mt);
  vn::Array<f32> ratios(scratch());
  for (i32 i = 0; i < S; ++i) {
    const i32 k = table->joint_map.items[i];
    if (k < 0) continue;
    const i32 sp = src.parents.items[i], tp = dst.parents.items[k];
    const glm::quat Ps = sp < 0 ? internal::kIdentity : matrix_rotation(ms.items[sp]);
    const glm::quat Pt = tp < 0 ? internal::kIdentity : matrix_rotation(mt.items[tp]);
    table->pre_rotation.items[i] = normalised_or_identity(inverse(Pt) * Ps);
    table->post_rotation.items[i] =
        normalised_or_identity(inverse(matrix_rotation(ms.items[i])) * matrix_rotation(mt.items[k]));
    const skeletal::Transform rs = rest_of(src, i), rt = rest_of(dst, k);
    table->source_offset.items[i] = rs.translation;
    table->target_offset.items[i] = rt.translation;
    for (i32 axis = 0; axis < 3; ++axis)
      table->scale_ratio.items[i][axis] = std::fabs(rs.scale[axis]) > 1e-6f ? rt.scale[axis] / rs.scale[axis] : 1.0f;
    const f32 ds = glm::length(glm::vec3(ms.items[i][3]) - glm::vec3(ms.items[0][3]));
    if (ds < 1e-4f) continue;
    const f32 dt = glm::length(glm::vec3(mt.items[k][3]) - glm::vec3(mt.items[0][3]));
    vn::array::push(ratios, dt / ds);
  }
  if (c > 0.0f) {
    table->translation_scale = c;
  } else if (ratios.count) {
    std::sort(ratios.items, ratios.items + ratios.count);
    table->translation_scale = ratios.items[ratios.count / 2];
  } else {
    table->translation_scale = 1.0f;
  }
  vn::hash::set(r->_retarget_tables, render::retarget_key(s, t), table);
  return table;
}

}  // namespace

render::RetargetTable* retarget_table_get_or_create(render::Renderer* r, render::Skeleton source, render::Skeleton target) {
  const skeletal::Skeleton* src = render::skeleton_get(source);
  const skeletal::Skeleton* dst = render::skeleton_get(target);
  if (!r || !src || !dst) return nullptr;
  if (render::RetargetTable* t = vn::hash::get(r->_retarget_tables, render::retarget_key(source, target), (render::RetargetTable*)nullptr))
    return t;
  return build_table(r, source, target, *src, *dst);
}

bool sample_retargeted(render::Renderer* r, render::Skeleton source, render::Skeleton target,
                       const skeletal::Animation& animation, skeletal::SamplingContext& context,
                       vn::Array<SoaTransform>& output, f32 ratio) {
  const skeletal::Skeleton* src = render::skeleton_get(source);
  const skeletal::Skeleton* dst = render::skeleton_get(target);
  if (!r || !src || !dst) return false;
  const i32 S = src->joint_count(), T = dst->joint_count();
  vn::Array<SoaTransform> sampled(scratch());
  if (!sample_into(animation, context, S, sampled, ratio)) return false;
  vn::array::resize(output, (u64)skeletal::soa_count(T));
  for (u64 b = 0; b < output.count; ++b) output.items[b] = dst->rest.items[b];
  const render::RetargetTable* table = retarget_table_get_or_create(r, source, target);
  if (!table) return false;
  for (i32 j = 0; j < S && j < (i32)table->joint_map.count; ++j) {
    const i32 k = table->joint_map.items[j];
    if (k < 0 || k >= T) continue;
    const skeletal::Transform in = skeletal::soa_get(sampled.items[j >> 2], j & 3);
    const glm::quat& pre = table->pre_rotation.items[j];
    skeletal::Transform out;
    out.rotation = normalised_or_identity(pre * in.rotation * table->post_rotation.items[j]);
    out.scale = in.scale * table->scale_ratio.items[j];
    out.translation =
        pre * ((in.translation - table->source_offset.items[j]) * table->translation_scale) + table->target_offset.items[j];
    skeletal::soa_set(output.items[k >> 2], k & 3, out);
  }
  return true;
}

// --- the clip track ------------------------------------------------------------------------

namespace {

const ID32 kTrackFieldClip = core::id32("clip");
const ID32 kTrackFieldResetOnStop = core::id32("reset_on_stop");
const ID32 kLinear = core::id32("linear");
const ID32 kWeightParam = core::id32("weight");
constexpr f32 kBlendThreshold = 0.01f;

// Creation order among states made in the same clock reading.
u64 g_serial = 0;

bool newer(const internal::ClipTrackState* a, const internal::ClipTrackState* b) {
  return a->created != b->created ? a->created > b->created : a->serial > b->serial;
}

// A number that is not finite reads as 0, warned once per state.
f64 finite_or_zero(internal::ClipTrackState& s, f64 v, const char* what) {
  if (std::isfinite(v)) return v;
  if (!s.warned) {
    s.warned = true;
    spdlog::warn("vorn / anim / clip / skeleton clip track of entity `{}`: {} is not a finite number, read as 0\n", s.entity,
                 what);
  }
  return 0.0;
}

// Samples a state at position x into its buffer; false when nothing could be sampled.
bool sample_state(const EntitySkeleton& rec, internal::ClipTrackState& s, f64 x) {
  const skeletal::Skeleton* skel = render::skeleton_get(rec.skeleton);
  const render::ClipData* clip = render::clip_data(s.clip);
  if (!skel || !clip) return false;
  const f32 ratio = (f32)finite_or_zero(s, x, "the position");
  if (clip->skeleton != 0 && clip->skeleton != rec.skeleton && render::skeleton_valid(clip->skeleton))
    return sample_retargeted(render::current(), clip->skeleton, rec.skeleton, *clip->animation, s.context, s.sampled, ratio);
  return sample_into(*clip->animation, s.context, skel->joint_count(), s.sampled, ratio);
}

struct Record {
  const anim::AnimSample* sample;
  internal::ClipTrackState* state;
};

void apply_entity(WorldData& wd, const EntitySkeleton& rec, vn::Array<Record>& records) {
  const skeletal::Skeleton* skel = render::skeleton_get(rec.skeleton);
  if (!skel || records.count == 0) return;
  std::sort(records.items, records.items + records.count,
            [](const Record& a, const Record& b) { return newer(a.state, b.state); });
  render::pose_reset(rec.pose);
  const f64 f = records.items[0].sample->weight;
  vn::Array<skeletal::BlendingLayer> layers(scratch());
  if (f > 0.0) {
    while (records.count > 2) {
      anim::stop_after_tick(wd, records.items[records.count - 1].sample->anim);
      vn::array::pop(records);
    }
    if (f >= 1.0 && records.count == 2) {
      anim::stop_after_tick(wd, records.items[1].sample->anim);
      vn::array::pop(records);
    }
  }
  for (u64 i = 0; i < records.count; ++i) {
    internal::ClipTrackState& s = *records.items[i].state;
    skeletal::BlendingLayer layer;
    layer.weight = f > 0.0 ? (f32)(i == 0 ? std::min(f, 1.0) : 1.0 - f) : (f32)finite_or_zero(s, s.weight, "the weight");
    layer.transform = s.sampled.items;
    layer.transform_count = s.sampled.count;
    vn::array::push(layers, layer);
  }
  blend_into(*skel, layers, kBlendThreshold, rec.pose);
}

}  // namespace

void* anim_track_parse_clip(WorldData&, blocks::BlockStruct settings, vn::Allocator* allocator, Entity entity,
                            vn::Array<anim::AnimKey>& keys, f64) {
  const blocks::BlockInstance row = blocks::valid_block(settings) ? blocks::get_instance_at(settings, 0) : 0;
  const assets::AssetView view(settings, row);
  const blocks::BlockFieldValue clip_value = view.valid ? render::rows::row_value(view, kTrackFieldClip) : blocks::BlockFieldValue{};
  const ID32 asset = render::rows::row_id_value(clip_value);
  const bool reset_on_stop = view.valid && render::rows::row_bool(view, kTrackFieldResetOnStop, false);
  if (!has(entity)) {
    spdlog::error("vorn / anim / clip / can't play skeleton clip track, entity `{}` has no skeleton modifier attached.\n",
                  (u32)entity);
    return nullptr;
  }
  internal::ClipTrackState* s = VN_NEW_TAG(allocator, "anim_track_parse_clip", internal::ClipTrackState, allocator);
  s->entity = (u32)entity;
  // Scripts hold clips untagged.
  s->clip = clip_value.type == blocks::BlockFieldType::asset
                ? assets::field_handle(clip_value.as.asset, core::Tag::invalid, render::kClipAssetType,
                                       [](u32 h) { return render::clip_valid(h); })
                : asset ? assets::get_handle(render::kClipAssetType, asset) : 0;
  s->reset_on_stop = reset_on_stop;
  s->created = runtime::now();
  s->serial = ++g_serial;
  vn::array::clear(keys);
  if (!render::clip_valid(s->clip)) {
    const char* text = asset && strings::initialized() ? strings::get(asset) : nullptr;
    spdlog::error("vorn / anim / clip / can't play skeleton clip track, invalid clip `{}`(`{}`).\n", text ? text : "", asset);
    s->clip = 0;
    return s;
  }
  anim::AnimKey first, last;
  first.interpolation = last.interpolation = kLinear;
  last.time = render::clip_get_duration(s->clip);
  last.value = 1.0;
  vn::array::push(keys, first);
  vn::array::push(keys, last);
  return s;
}

void anim_track_tick_clip(WorldData& wd, const vn::Array<anim::AnimSample>& samples) {
  ProfileZone zone("vorn::world::skeleton::anim_track_tick_clip");
  vn::Array<Entity> order(scratch());
  vn::Hash<u32> slot(scratch());  // entity -> index in `groups`
  vn::Array<vn::Array<Record>*> groups(scratch());
  for (const anim::AnimSample& sample : samples) {
    auto* s = (internal::ClipTrackState*)sample.track_data;
    if (!s || s->entity == 0) continue;
    const EntitySkeleton* rec = internal::entity_record((Entity)s->entity);
    if (!rec) {
      // The skeleton went while the clip plays: the animation's states go with it.
      anim::stop_after_tick(wd, sample.anim);
      continue;
    }
    sample_state(*rec, *s, sample.progress);
    u32 g = vn::hash::get(slot, (u64)s->entity, ~0u);
    if (g == ~0u) {
      g = (u32)groups.count;
      vn::hash::set(slot, (u64)s->entity, g);
      vn::array::push(groups, VN_NEW(scratch(), vn::Array<Record>, scratch()));
      vn::array::push(order, (Entity)s->entity);
    }
    vn::array::push(*groups.items[g], Record{&sample, s});
  }
  for (u64 g = 0; g < groups.count; ++g) {
    if (const EntitySkeleton* rec = internal::entity_record(order.items[g])) apply_entity(wd, *rec, *groups.items[g]);
    VN_DELETE(scratch(), groups.items[g]);
  }
}

void anim_track_stop_clip(WorldData&, Entity entity, void* state) {
  auto* s = (internal::ClipTrackState*)state;
  if (s && s->reset_on_stop) reset(entity);
}

void anim_track_destroy_clip(WorldData&, vn::Allocator* allocator, Entity entity, void* state) {
  auto* s = (internal::ClipTrackState*)state;
  if (!s) return;
  if (s->reset_on_stop) reset(entity);
  VN_DELETE(allocator, s);
}

i32 anim_track_param_clip(WorldData&, Entity, void* state, ID32 param, const void* value) {
  auto* s = (internal::ClipTrackState*)state;
  if (!s || !value || param != kWeightParam) return 0;
  s->weight = *(const f64*)value;
  return 1;
}

void register_clip_track() {
  anim::register_track_type(core::id32(kClipTrackName), anim_track_parse_clip, anim_track_tick_clip, anim_track_stop_clip,
                            anim_track_destroy_clip, anim_track_param_clip);
}

// --- clip and blend pose nodes ---------------------------------------------------------------

namespace {

const ID32 kNodeFieldClip = core::id32("clip");
const ID32 kNodeFieldOffset = core::id32("offset");
const ID32 kNodeFieldTime = core::id32("time");
const ID32 kNodeFieldRate = core::id32("rate");
const ID32 kNodeFieldThreshold = core::id32("threshold");
const ID32 kNodeFieldBlendPosition = core::id32("blend_position");
const ID32 kNodeFieldLayers = core::id32("layers");
const ID32 kNodeFieldPose = core::id32("pose");
const ID32 kNodeFieldWeight = core::id32("weight");

// Nodes already warned about a number that is not finite.
std::unordered_set<u32> g_warned_nodes;

f64 node_number(u32 node, const assets::AssetView& row, ID32 key, f64 def, const char* kind) {
  const f64 v = render::rows::row_num(row, key, def);
  if (std::isfinite(v)) return v;
  if (g_warned_nodes.insert(node).second)
    spdlog::warn("vorn / pose / {} / node `{}`: a time, rate or weight is not a finite number, read as 0\n", kind, node);
  return 0.0;
}

}  // namespace

void clip_update(const vnPoseNodeUpdate& update) {
  const skeletal::Skeleton* skel = render::skeleton_get(update.skeleton);
  if (!skel) return;
  const assets::AssetView row = internal::settings_row(update.block);
  const render::ClipData* clip = render::clip_data(internal::pose_field(row, kNodeFieldClip));
  if (!clip) return;
  const f64 offset = node_number(update.node, row, kNodeFieldOffset, 0.0, "clip");
  const f64 time = node_number(update.node, row, kNodeFieldTime, 0.0, "clip");
  const f64 rate = node_number(update.node, row, kNodeFieldRate, 0.0, "clip");
  const f64 dt = std::isfinite(update.dt) ? update.dt : 0.0;
  const f64 d = (f64)clip->animation->duration;
  const f64 t = (offset + time) + rate * dt;
  // A clip of no length holds time 0.
  const f64 w = d > 0.0 ? t - std::floor(t / d) * d : 0.0;
  const f32 ratio = d > 0.0 ? (f32)(w / d) : 0.0f;
  const i32 time_field = render::rows::row_field(row, kNodeFieldTime);
  if (row.valid && time_field >= 0) blocks::field_set<f64>(row.block, row.instance, time_field, -1, w);
  skeletal::SamplingContext context(scratch());
  vn::Array<SoaTransform> buffer(scratch());
  if (clip->skeleton != 0 && clip->skeleton != update.skeleton && render::skeleton_valid(clip->skeleton)) {
    if (sample_retargeted(render::current(), clip->skeleton, update.skeleton, *clip->animation, context, buffer, ratio))
      render::pose_set_locals(update.pose, buffer.items, buffer.count);
    return;
  }
  // A clip whose tracks do not fit the skeleton samples nothing; the pose keeps what it had.
  if (sample_into(*clip->animation, context, skel->joint_count(), buffer, ratio))
    render::pose_set_locals(update.pose, buffer.items, buffer.count);
}

void blend_update(const vnPoseNodeUpdate& update) {
  const skeletal::Skeleton* skel = render::skeleton_get(update.skeleton);
  if (!skel) return;
  const assets::AssetView row = internal::settings_row(update.block);
  f64 threshold = row.valid ? render::rows::row_num(row, kNodeFieldThreshold, 0.0) : 0.0;
  // The job needs a threshold above 0: none (the default) takes the clip track's.
  if (!(threshold > 0.0) || !std::isfinite(threshold)) threshold = kBlendThreshold;
  const f64 position = row.valid ? node_number(update.node, row, kNodeFieldBlendPosition, -1.0, "blend") : -1.0;
  vn::Array<skeletal::BlendingLayer> layers(scratch());
  const i32 n = row.valid ? render::rows::row_count(row, kNodeFieldLayers) : 0;
  for (i32 i = 0; i < n; ++i) {
    const assets::AssetView element = row.object(kNodeFieldLayers, (u32)i);
    const render::PoseData* pose = render::pose_data(internal::pose_field(element, kNodeFieldPose));
    if (!pose) continue;
    skeletal::BlendingLayer layer;
    layer.weight = (f32)node_number(update.node, element, kNodeFieldWeight, 0.0, "blend");
    layer.transform = pose->locals.items;
    layer.transform_count = pose->locals.count;
    vn::array::push(layers, layer);
  }
  const u64 N = layers.count;
  if (position >= 0.0 && N >= 1) {
    const f64 p = std::min(1.0, position);
    for (u64 k = 0; k < N; ++k)
      // One layer has no neighbours: it takes the whole weight.
      layers.items[k].weight = N == 1 ? 1.0f : (f32)std::max(0.0, 1.0 - std::fabs(p * (f64)(N - 1) - (f64)k));
  }
  blend_into(*skel, layers, (f32)threshold, update.pose);
}

}  // namespace vorn::world::skeleton
