// The renderer's skeletal-animation objects: the skeleton, clip, retarget-map and constraint
// loaders, the retarget-table cache, clips and skeletons, skins, poses with their bone queries,
// pose graphs and pose nodes, the archive compile, and freeing them all at shutdown.

#include "core/runtime/render/vorn.render.skeleton.h"

#include <cstring>
#include <string>

#include <spdlog/spdlog.h>

#include "core/runtime/assets/vorn.assets.sources.h"
#include "core/runtime/core/vn/memory.h"
#include "core/runtime/render/vorn.render.basis.row.h"
#include "core/runtime/render/vorn.render.internal.h"
#include "core/runtime/blocks/vorn.blocks.h"

namespace vorn::render {

namespace {

using internal::LoaderBytes;
using internal::text_of;

template <typename T>
T* item(parray<T*>& pool, u32 handle) {
  return parray<T*>::valid(pool, handle) ? pool[handle] : nullptr;
}

// The live record behind a handle of one of the current renderer's pools; null when none.
template <typename T>
T* live(parray<T*> Renderer::*pool, u32 handle) {
  Renderer* r = current();
  return r ? item(r->*pool, handle) : nullptr;
}

// Takes a record out of its pool (null for a dead handle); the caller frees it.
template <typename T>
T* take(parray<T*> Renderer::*pool, u32 handle) {
  T* record = live(pool, handle);
  i32 moved = 0;
  if (record) parray<T*>::remove(current()->*pool, handle, &moved);
  return record;
}

// Adds a record to its pool and stores the handle in it; a full pool frees it and gives 0.
template <typename T, typename Free>
u32 put(Renderer* r, parray<T*> Renderer::*pool, T* record, Free free_record) {
  u32 handle = parray<T*>::add(r->*pool, record);
  if (!handle) {
    free_record(r->_allocator, record);
    return 0;
  }
  if constexpr (requires { record->handle; }) record->handle = handle;
  return handle;
}

template <typename T>
void delete_record(vn::Allocator* a, T* record) {
  VN_DELETE(a, record);
}

// The record of an asset loaded before whose handle is still live (`reused`), else a new
// record made by `make` from the renderer's allocator and registered for the asset; null when
// the pool is full.
template <typename T, typename Make>
T* loaded_or_new(Renderer* r, parray<T*> Renderer::*pool, ID32 type, ID32 asset, Make make, bool& reused) {
  T* record = item(r->*pool, assets::is_loaded(type, asset) ? assets::get_handle(type, asset) : 0);
  reused = record != nullptr;
  if (reused) return record;
  record = make(r->_allocator);
  u32 handle = put(r, pool, record, delete_record<T>);
  if (!handle) return nullptr;
  assets::set_handle(type, asset, handle);
  return record;
}

PoseData* pose_item(Pose pose) { return live(&Renderer::_poses, pose); }
const skeletal::Skeleton* skeleton_item(Skeleton skeleton) { return live(&Renderer::_skeletons, skeleton); }

ID32 skeleton_of_asset(ID32 asset) { return asset ? assets::get_handle(kSkeletonAssetType, asset) : 0; }

assets::AssetView asset_row(ID32 type, ID32 asset) {
  blocks::BlockStruct block = assets::get_block(type);
  return assets::AssetView(block, blocks::valid_block(block) ? blocks::get_instance(block, asset) : 0);
}

// --- constraints --------------------------------------------------------------------------

SkeletonConstraint default_constraint() {
  return SkeletonConstraint{0,     (u8)ConstraintKind::ball, (u8)ConstraintAxis::x, glm::vec3(1.0f, 0.0f, 0.0f),
                            -45.0f, 45.0f, 45.0f, 45.0f, 0.0f};
}

SkeletonConstraint read_constraint(const assets::AssetView& e) {
  SkeletonConstraint c = default_constraint();
  c.bone = rows::row_id(e, kConstraintKeyBone, 0);
  c.axis_vector = rows::row_vec3(e, kConstraintKeyCustomAxis, glm::vec3(1.0f, 0.0f, 0.0f));
  c.lower_angle = (f32)rows::row_num(e, kConstraintKeyMinAngle, -45.0);
  c.upper_angle = (f32)rows::row_num(e, kConstraintKeyMaxAngle, 45.0);
  c.max_swing = (f32)rows::row_num(e, kConstraintKeySwingLimit, 45.0);
  c.max_twist = (f32)rows::row_num(e, kConstraintKeyTwistLimit, 45.0);
  c.extra = (f32)rows::row_num(e, kConstraintKeyExtra, 0.0);

  if (rows::row_field(e, kConstraintKeyAxis) >= 0) {
    ID32 axis = rows::row_id(e, kConstraintKeyAxis, 0);
    if (axis == core::id32("x")) {
      c.axis = (u8)ConstraintAxis::x;
    } else if (axis == core::id32("y")) {
      c.axis = (u8)ConstraintAxis::y;
    } else if (axis == core::id32("z")) {
      c.axis = (u8)ConstraintAxis::z;
    } else {
      c.axis = (u8)ConstraintAxis::vector;
      if (axis == kConstraintAxisNegX) c.axis_vector = glm::vec3(-1.0f, 0.0f, 0.0f);
      if (axis == kConstraintAxisNegY) c.axis_vector = glm::vec3(0.0f, -1.0f, 0.0f);
      if (axis == kConstraintAxisNegZ) c.axis_vector = glm::vec3(0.0f, 0.0f, -1.0f);
    }
  }

  // The presets: kind, then what each one fixes.
  ID32 preset = rows::row_id(e, kConstraintKeyPreset, 0);
  if (preset == 0 || preset == kConstraintDefaultPreset) {
    c.kind = (u8)ConstraintKind::ball;
  } else if (preset == core::id32("hinge")) {
    c.kind = (u8)ConstraintKind::hinge;
  } else if (preset == core::id32("planar")) {
    c.kind = (u8)ConstraintKind::hinge;
    c.lower_angle = -180.0f;
    c.upper_angle = 180.0f;
  } else if (preset == core::id32("twist")) {
    c.kind = (u8)ConstraintKind::hinge;
    c.axis = (u8)ConstraintAxis::y;
  } else if (preset == core::id32("locked")) {
    c.kind = (u8)ConstraintKind::locked;
  } else if (preset == core::id32("cone")) {
    c.kind = (u8)ConstraintKind::ball;
    c.max_twist = 180.0f;
  } else if (preset == core::id32("ball")) {
    c.kind = (u8)ConstraintKind::ball;
    c.max_swing = 180.0f;
    c.max_twist = 180.0f;
  } else {
    c.kind = (u8)ConstraintKind::ball;
    c.max_swing = 90.0f;
    c.max_twist = 90.0f;
  }
  return c;
}

// --- poses --------------------------------------------------------------------------------

void pose_compute(PoseData* p, const skeletal::Skeleton* s) {
  skeletal::LocalToModelJob::whole(*s, p->locals.items, p->locals.count, p->models.items, p->models.count).run();
}

// Sizes the arrays for the skeleton, copies its rest pose and computes the models.
void pose_rest(PoseData* p, const skeletal::Skeleton* s) {
  u64 joints = (u64)s->joint_count(), blocks = s->rest.count;
  vn::array::resize(p->models, joints);
  vn::array::resize(p->locals, blocks);
  if (p->models.count != joints || p->locals.count != blocks) {
    vn::array::clear(p->models);
    vn::array::clear(p->locals);
    return;
  }
  if (joints) memset((void*)p->models.items, 0, joints * sizeof(glm::mat4));
  if (blocks) memcpy((void*)p->locals.items, s->rest.items, blocks * sizeof(skeletal::SoaTransform));
  pose_compute(p, s);
}

// The joint of a bone in a pose with its models; -1 when none.
i32 pose_joint(const PoseData* p, ID32 bone) {
  if (!p) return -1;
  i32 j = vn::hash::get(p->joint_index, bone, -1);
  return j >= 0 && (u64)j < p->models.count ? j : -1;
}

glm::vec3 pose_axis(Pose pose, ID32 bone, i32 column) {
  const PoseData* p = pose_item(pose);
  i32 j = pose_joint(p, bone);
  if (j < 0) return glm::vec3(0.0f);
  glm::vec4 c = p->models.items[j][column];
  f32 length = glm::length(c);
  return length > 0.0f ? glm::vec3(c / length) : glm::vec3(0.0f);
}

void skin_free(vn::Allocator* a, SkinData* s) {
  for (SkinElement* e : s->elements) VN_DELETE(a, e);
  VN_DELETE(a, s);
}

void clip_free(vn::Allocator* a, ClipData* c) {
  VN_DELETE(a, c->animation);
  VN_DELETE(a, c);
}

// Tells the node's kind that the node goes.
void node_destroyed(Renderer* r, PoseNode node, ID32 kind) {
  const PoseNodeDef* def = r ? vn::hash::get(r->_pose_node_defs, kind, (PoseNodeDef*)nullptr) : nullptr;
  if (def && def->destroy) def->destroy(node, def->user);
}

void node_free(vn::Allocator* a, PoseNodeData* n) {
  if (blocks::valid_block(n->block)) blocks::destroy(n->block);
  VN_DELETE(a, n);
}

}  // namespace

// --- loaders ------------------------------------------------------------------------------

void skeleton_loader(ID32 type, const vn::Array<ID32>& data) {
  Renderer* r = current();
  if (!r) return;
  vn::Allocator* a = r->_allocator;
  for (ID32 asset : data) {
    auto* s = VN_NEW_TAG(a, "skeleton_loader", skeletal::Skeleton, a);
    {
      LoaderBytes file(type, asset);
      std::string why;
      skeletal::ArchiveResult read = skeletal::read_skeleton(file.bytes, file.size, *s, &why);
      if (read == skeletal::ArchiveResult::wrong_tag)
        spdlog::error("vorn / assets / skeleton / failed to load {}, data doesn't contain a skeleton.\n", text_of(asset));
      else if (read == skeletal::ArchiveResult::refused)
        spdlog::error("vorn / assets / skeleton / failed to load {}, data doesn't contain a skeleton. ({})\n",
                      text_of(asset), why);
    }
    if (Skeleton handle = put(r, &Renderer::_skeletons, s, delete_record<skeletal::Skeleton>))
      assets::set_handle(type, asset, handle);
  }
}

void clip_loader(ID32 type, const vn::Array<ID32>& data) {
  Renderer* r = current();
  if (!r) return;
  vn::Allocator* a = r->_allocator;
  for (ID32 asset : data) {
    auto* c = VN_NEW_TAG(a, "clip_loader", ClipData);
    c->animation = VN_NEW_TAG(a, "clip_loader", skeletal::Animation, a);
    // The clip's own row (the data and row lists of a batch need not line up).
    c->skeleton = skeleton_of_asset(rows::row_id(asset_row(type, asset), kClipKeySkeleton, 0));
    {
      LoaderBytes file(type, asset);
      std::string why;
      skeletal::ArchiveResult read = skeletal::read_animation(file.bytes, file.size, *c->animation, &why);
      const skeletal::Skeleton* s = item(r->_skeletons, c->skeleton);
      if (read == skeletal::ArchiveResult::ok && s && c->animation->track_count() != s->joint_count()) {
        why = std::to_string(c->animation->track_count()) + " tracks for a skeleton of " +
              std::to_string(s->joint_count()) + " joints";
        c->animation->clear();
        read = skeletal::ArchiveResult::refused;
      }
      if (read == skeletal::ArchiveResult::wrong_tag)
        spdlog::error("vorn / assets / clip / failed to load {}, data doesn't contain an animation.\n", text_of(asset));
      else if (read == skeletal::ArchiveResult::refused)
        spdlog::error("vorn / assets / clip / failed to load {}, data doesn't contain an animation. ({})\n",
                      text_of(asset), why);
    }
    if (Clip handle = put(r, &Renderer::_clips, c, clip_free)) assets::set_handle(type, asset, handle);
  }
}

Skeleton skeleton_add_from_archive(const u8* bytes, u64 size, std::string* why) {
  Renderer* r = current();
  if (!r) {
    if (why) *why = "no renderer";
    return 0;
  }
  auto* s = VN_NEW_TAG(r->_allocator, "skeleton_add_from_archive", skeletal::Skeleton, r->_allocator);
  if (skeletal::read_skeleton(bytes, size, *s, why) != skeletal::ArchiveResult::ok) {
    VN_DELETE(r->_allocator, s);
    return 0;
  }
  return put(r, &Renderer::_skeletons, s, delete_record<skeletal::Skeleton>);
}

Clip clip_add_from_archive(const u8* bytes, u64 size, Skeleton target, std::string* why) {
  Renderer* r = current();
  if (!r) {
    if (why) *why = "no renderer";
    return 0;
  }
  auto* c = VN_NEW_TAG(r->_allocator, "clip_add_from_archive", ClipData);
  c->animation = VN_NEW_TAG(r->_allocator, "clip_add_from_archive", skeletal::Animation, r->_allocator);
  c->skeleton = target;
  if (skeletal::read_animation(bytes, size, *c->animation, why) != skeletal::ArchiveResult::ok) {
    clip_free(r->_allocator, c);
    return 0;
  }
  return put(r, &Renderer::_clips, c, clip_free);
}

void retarget_map_loader(ID32 type, const vn::Array<ID32>& rows_list) {
  Renderer* r = current();
  if (!r) return;
  for (ID32 asset : rows_list) {
    assets::AssetView row = asset_row(type, asset);
    bool reused = false;
    RetargetMapData* m = loaded_or_new(
        r, &Renderer::_retarget_maps, type, asset,
        [](vn::Allocator* a) {
          auto* made = VN_NEW_TAG(a, "retarget_map_loader", RetargetMapData);
          made->mappings = vn::Array<BoneMapping>(a);
          return made;
        },
        reused);
    if (!m) continue;
    if (reused) {
      retarget_tables_drop(r, m->skeleton_a, m->skeleton_b);
      vn::array::clear(m->mappings);
    }
    m->skeleton_a = m->skeleton_b = 0;
    m->scale = 0.0f;
    if (row.valid) {
      m->skeleton_a = skeleton_of_asset(rows::row_id(row, kRetargetKeySkeletonA, 0));
      m->skeleton_b = skeleton_of_asset(rows::row_id(row, kRetargetKeySkeletonB, 0));
      m->scale = (f32)rows::row_num(row, kRetargetKeyScale, 0.0);
      for (i32 i = 0, n = rows::row_count(row, kRetargetKeyMappings); i < n; ++i) {
        assets::AssetView e = row.object(kRetargetKeyMappings, (u32)i);
        if (!e.valid) continue;
        BoneMapping pair{rows::row_id(e, kRetargetKeyBoneA, 0), rows::row_id(e, kRetargetKeyBoneB, 0)};
        if (pair.bone_a && pair.bone_b) vn::array::push(m->mappings, pair);
      }
    }
    retarget_tables_drop(r, m->skeleton_a, m->skeleton_b);
  }
}

void skeleton_constraints_loader(ID32 type, const vn::Array<ID32>& rows_list) {
  Renderer* r = current();
  if (!r) return;
  for (ID32 asset : rows_list) {
    assets::AssetView row = asset_row(type, asset);
    bool reused = false;
    SkeletonConstraintsData* set = loaded_or_new(
        r, &Renderer::_skeleton_constraints, type, asset,
        [](vn::Allocator* a) {
          auto* made = VN_NEW_TAG(a, "skeleton_constraints_loader", SkeletonConstraintsData);
          made->constraints = vn::Array<SkeletonConstraint>(a);
          return made;
        },
        reused);
    if (!set) continue;
    vn::array::clear(set->constraints);
    // An inactive set keeps no constraints.
    if (!row.valid || !rows::row_bool(row, kConstraintKeyActive, true)) continue;
    for (i32 i = 0, n = rows::row_count(row, kConstraintKeyJoints); i < n; ++i) {
      assets::AssetView e = row.object(kConstraintKeyJoints, (u32)i);
      if (!e.valid) {
        vn::array::push(set->constraints, default_constraint());
        continue;
      }
      if (rows::row_field(e, kConstraintKeyActive) >= 0 && !rows::row_bool(e, kConstraintKeyActive, true)) continue;
      vn::array::push(set->constraints, read_constraint(e));
    }
  }
}

void retarget_tables_drop(Renderer* r, Skeleton a, Skeleton b) {
  if (!r || a == 0 || b == 0) return;
  for (u64 key : {retarget_key(a, b), retarget_key(b, a)}) {
    RetargetTable* table = vn::hash::get(r->_retarget_tables, key, (RetargetTable*)nullptr);
    if (!table) continue;
    vn::hash::remove(r->_retarget_tables, key);
    VN_DELETE(r->_allocator, table);
  }
}

// --- clips and skeletons ------------------------------------------------------------------

f64 clip_get_duration(Clip clip) {
  const ClipData* c = clip_data(clip);
  return c ? (f64)c->animation->duration : 0.0;
}

bool clip_valid(Clip clip) { return clip_data(clip) != nullptr; }

void clip_destroy(Clip clip) {
  if (ClipData* c = take(&Renderer::_clips, clip)) clip_free(allocator(), c);
}

const ClipData* clip_data(Clip clip) { return live(&Renderer::_clips, clip); }

bool skeleton_valid(Skeleton skeleton) { return skeleton_item(skeleton) != nullptr; }

void skeleton_destroy(Skeleton skeleton) {
  if (skeletal::Skeleton* s = take(&Renderer::_skeletons, skeleton)) delete_record(allocator(), s);
}

const skeletal::Skeleton* skeleton_get(Skeleton skeleton) { return skeleton_item(skeleton); }

void skeleton_set_constraints(Skeleton skeleton, SkeletonConstraints constraints) {
  Renderer* r = current();
  if (!r || !skeleton) return;
  if (constraints)
    vn::hash::set(r->_constraints_by_skeleton, skeleton, constraints);
  else
    vn::hash::remove(r->_constraints_by_skeleton, skeleton);
}

SkeletonConstraints skeleton_get_constraints(Skeleton skeleton) {
  Renderer* r = current();
  return r ? vn::hash::get(r->_constraints_by_skeleton, skeleton, 0u) : 0u;
}

const RetargetMapData* retarget_map_data(RetargetMap map) { return live(&Renderer::_retarget_maps, map); }

const SkeletonConstraintsData* skeleton_constraints_data(SkeletonConstraints constraints) {
  return live(&Renderer::_skeleton_constraints, constraints);
}

// --- skins --------------------------------------------------------------------------------

Skin skin_create(u32 source_skeleton) {
  Renderer* r = current();
  if (!r) return 0;
  vn::Allocator* a = r->_allocator;
  auto* s = VN_NEW_TAG(a, "skin_create", SkinData);
  s->source_skeleton = source_skeleton;
  s->elements = vn::Array<SkinElement*>(a);
  return put(r, &Renderer::_skins, s, skin_free);
}

void skin_destroy(Skin skin) {
  if (SkinData* s = take(&Renderer::_skins, skin)) skin_free(allocator(), s);
}

bool skin_valid(Skin skin) { return skin_data(skin) != nullptr; }

const SkinData* skin_data(Skin skin) { return live(&Renderer::_skins, skin); }

u32 skin_get_source_skeleton(Skin skin) {
  const SkinData* s = skin_data(skin);
  return s ? s->source_skeleton : 0;
}

void skin_set_source_skeleton(Skin skin, u32 source_skeleton) {
  if (SkinData* s = live(&Renderer::_skins, skin)) s->source_skeleton = source_skeleton;
}

u32 skin_element_count(Skin skin) {
  const SkinData* s = skin_data(skin);
  return s ? (u32)s->elements.count : 0;
}

void skin_add_element(Skin skin, u32 influences) {
  SkinData* s = live(&Renderer::_skins, skin);
  if (!s) return;
  auto* e = VN_NEW_TAG(allocator(), "skin_add_element", SkinElement);
  e->influences = influences;
  e->joints = vn::Array<SkinJoint>(allocator(), 16);
  vn::array::push(s->elements, e);
}

void skin_set_joint(Skin skin, i32 element, ID32 bone, i32 joint, const glm::mat4& inverse_bind) {
  SkinData* s = live(&Renderer::_skins, skin);
  if (!s || element < 0 || (u64)element >= s->elements.count || joint < 0) return;
  SkinElement* e = s->elements.items[element];
  if (!e) return;
  while (e->joints.count <= (u64)joint) {
    u64 before = e->joints.count;
    vn::array::push(e->joints, SkinJoint{0, glm::mat4(1.0f)});
    if (e->joints.count == before) return;  // the allocator refused
  }
  e->joints.items[joint] = SkinJoint{bone, inverse_bind};
}

Skin skin_create_from_level(const SkinLevelElement* elements, u32 element_count, u32 source_skeleton) {
  bool any = false;
  for (u32 i = 0; i < element_count; ++i) any = any || elements[i].bone_count > 0;
  if (element_count == 0 || !any) return 0;
  Skin skin = skin_create(source_skeleton);
  for (u32 i = 0; i < element_count && skin; ++i) {
    skin_add_element(skin, 4);
    for (u32 b = 0; b < elements[i].bone_count; ++b) {
      const SkinBone& bone = elements[i].bones[b];
      if (bone.joint >= 0) skin_set_joint(skin, (i32)i, bone.name, bone.joint, bone.inverse_bind);
    }
  }
  return skin;
}

// --- poses --------------------------------------------------------------------------------

Pose pose_create() {
  Renderer* r = current();
  if (!r) return 0;
  vn::Allocator* a = r->_allocator;
  auto* p = VN_NEW_TAG(a, "pose_create", PoseData);
  p->skeleton = 0;
  p->constraints = 0;
  p->models = vn::Array<glm::mat4>(a, 16);
  p->locals = vn::Array<skeletal::SoaTransform>(a, 16);
  p->joint_index = vn::Hash<i32>(a);
  return put(r, &Renderer::_poses, p, delete_record<PoseData>);
}

void pose_destroy(Pose pose) {
  if (PoseData* p = take(&Renderer::_poses, pose)) delete_record(allocator(), p);
}

bool pose_valid(Pose pose) { return pose_item(pose) != nullptr; }
const PoseData* pose_data(Pose pose) { return pose_item(pose); }
PoseData* pose_edit(Pose pose) { return pose_item(pose); }

void pose_set_skeleton(Pose pose, Skeleton skeleton) {
  Renderer* r = current();
  PoseData* p = pose_item(pose);
  if (!p) return;
  p->constraints = vn::hash::get(r->_constraints_by_skeleton, skeleton, 0u);
  if (skeleton == p->skeleton) return;
  p->skeleton = skeleton;
  const skeletal::Skeleton* s = skeleton_item(skeleton);
  if (!s) return;
  pose_rest(p, s);
  vn::hash::clear(p->joint_index);
  for (i32 j = 0; j < s->joint_count(); ++j) vn::hash::set(p->joint_index, internal::intern_text(s->name(j)), j);
}

void pose_reset(Pose pose) {
  PoseData* p = pose_item(pose);
  const skeletal::Skeleton* s = p ? skeleton_item(p->skeleton) : nullptr;
  if (s) pose_rest(p, s);
}

void pose_copy(Pose source, Pose dest) {
  PoseData* from = pose_item(source);
  PoseData* to = pose_item(dest);
  if (!from || !to || from->skeleton != to->skeleton || from == to) return;
  vn::array::resize(to->locals, from->locals.count);
  vn::array::resize(to->models, from->models.count);
  if (to->locals.count != from->locals.count || to->models.count != from->models.count) return;
  if (from->locals.count)
    memcpy((void*)to->locals.items, from->locals.items, from->locals.count * sizeof(skeletal::SoaTransform));
  if (from->models.count) memcpy((void*)to->models.items, from->models.items, from->models.count * sizeof(glm::mat4));
  to->constraints = from->constraints;
}

void pose_set_locals(Pose pose, const skeletal::SoaTransform* locals, u64 count) {
  PoseData* p = pose_item(pose);
  const skeletal::Skeleton* s = p ? skeleton_item(p->skeleton) : nullptr;
  if (!s || !locals || count < s->rest.count || p->locals.count != s->rest.count) return;
  if (locals != p->locals.items)
    memcpy((void*)p->locals.items, locals, p->locals.count * sizeof(skeletal::SoaTransform));
  pose_compute(p, s);
}

PoseModels pose_get_models(Pose pose) {
  const PoseData* p = pose_item(pose);
  return p ? PoseModels{p->models.items, (u32)p->models.count} : PoseModels{nullptr, 0};
}

glm::vec3 pose_get_bone_pos(Pose pose, ID32 bone) {
  const PoseData* p = pose_item(pose);
  i32 j = pose_joint(p, bone);
  return j < 0 ? glm::vec3(0.0f) : glm::vec3(p->models.items[j][3]);
}

glm::vec3 pose_get_bone_pos_joint(Pose pose, ID32 bone) {
  const PoseData* p = pose_item(pose);
  i32 j = pose_joint(p, bone);
  if (j < 0 || (u64)(j / 4) >= p->locals.count) return glm::vec3(0.0f);
  return skeletal::soa_get(p->locals.items[j / 4], j % 4).translation;
}

glm::vec3 pose_get_bone_right(Pose pose, ID32 bone) { return pose_axis(pose, bone, 0); }
glm::vec3 pose_get_bone_up(Pose pose, ID32 bone) { return pose_axis(pose, bone, 1); }
glm::vec3 pose_get_bone_forward(Pose pose, ID32 bone) { return pose_axis(pose, bone, 2); }

glm::quat pose_get_bone_rotation(Pose pose, ID32 bone) {
  const PoseData* p = pose_item(pose);
  i32 j = pose_joint(p, bone);
  if (j < 0) return glm::quat(1.0f, 0.0f, 0.0f, 0.0f);
  glm::mat3 axes;
  for (i32 c = 0; c < 3; ++c) {
    glm::vec4 column = p->models.items[j][c];
    f32 length = glm::length(column);
    axes[c] = length > 0.0f ? glm::vec3(column / length) : glm::vec3(0.0f);
  }
  return glm::normalize(glm::quat_cast(axes));
}

glm::vec3 pose_get_bone_euler(Pose pose, ID32 bone) { return glm::eulerAngles(pose_get_bone_rotation(pose, bone)); }

// --- pose graphs and nodes ----------------------------------------------------------------

void pose_node_define(ID32 kind, PoseNodeUpdateFn update, void* user, PoseNodeDestroyFn destroy) {
  Renderer* r = current();
  if (!r) return;
  vn::Allocator* a = r->_allocator;
  if (PoseNodeDef* old = vn::hash::get(r->_pose_node_defs, kind, (PoseNodeDef*)nullptr)) VN_DELETE(a, old);
  auto* def = VN_NEW_TAG(a, "pose_node_define", PoseNodeDef);
  *def = PoseNodeDef{kind, update, user, destroy};
  vn::hash::set(r->_pose_node_defs, kind, def);
}

PoseNode pose_node_create(ID32 kind) {
  Renderer* r = current();
  if (!r) return 0;
  vn::Allocator* a = r->_allocator;
  auto* n = VN_NEW_TAG(a, "pose_node_create", PoseNodeData);
  *n = PoseNodeData{0, kind, pose_create(), 0};
  PoseNode handle = put(r, &Renderer::_pose_nodes, n, [](vn::Allocator* na, PoseNodeData* record) {
    pose_destroy(record->pose);
    VN_DELETE(na, record);
  });
  if (!handle) return 0;
  if (blocks::has_block(kind)) {
    blocks::BlockStruct block = blocks::create(kind);
    if (block && blocks::add(block, handle)) n->block = block;
    else if (block) blocks::destroy(block);
  }
  return handle;
}

void pose_node_destroy(PoseNode node) {
  PoseNodeData* n = take(&Renderer::_pose_nodes, node);
  if (!n) return;
  node_destroyed(current(), node, n->kind);
  pose_destroy(n->pose);
  node_free(allocator(), n);
}

bool pose_node_valid(PoseNode node) { return live(&Renderer::_pose_nodes, node) != nullptr; }

Pose pose_node_pose(PoseNode node) {
  PoseNodeData* n = live(&Renderer::_pose_nodes, node);
  return n ? n->pose : 0;
}

u32 pose_node_block(PoseNode node) {
  PoseNodeData* n = live(&Renderer::_pose_nodes, node);
  return n ? n->block : 0;
}

PoseGraph pose_graph_create(Skeleton skeleton) {
  Renderer* r = current();
  if (!r) return 0;
  vn::Allocator* a = r->_allocator;
  auto* g = VN_NEW_TAG(a, "pose_graph_create", PoseGraphData);
  g->skeleton = skeleton;
  g->time = 0.0;
  g->nodes = vn::Array<PoseNode>(a);
  return put(r, &Renderer::_pose_graphs, g, delete_record<PoseGraphData>);
}

void pose_graph_destroy(PoseGraph graph) {
  PoseGraphData* g = take(&Renderer::_pose_graphs, graph);
  if (!g) return;
  for (PoseNode node : g->nodes) pose_node_destroy(node);
  delete_record(allocator(), g);
}

bool pose_graph_valid(PoseGraph graph) { return live(&Renderer::_pose_graphs, graph) != nullptr; }

Pose pose_graph_pose(PoseGraph graph) {
  PoseGraphData* g = live(&Renderer::_pose_graphs, graph);
  return g && g->nodes.count ? pose_node_pose(vn::array::back(g->nodes)) : 0;
}

void pose_graph_tick(PoseGraph graph, f64 dt) {
  Renderer* r = current();
  PoseGraphData* g = live(&Renderer::_pose_graphs, graph);
  if (!g) return;
  g->time += dt;
  // An update may add, remove or destroy nodes, or the graph: look everything up again.
  for (u64 i = 0;; ++i) {
    g = item(r->_pose_graphs, graph);
    if (!g || i >= g->nodes.count) return;
    PoseNode node = g->nodes.items[i];
    PoseNodeData* n = item(r->_pose_nodes, node);
    if (!n) continue;
    pose_set_skeleton(n->pose, g->skeleton);
    const PoseNodeDef* def = vn::hash::get(r->_pose_node_defs, n->kind, (PoseNodeDef*)nullptr);
    if (!def || !def->update) continue;
    const vnPoseNodeUpdate update{node, graph, g->skeleton, n->pose, g->time, dt, n->block};
    def->update(&update, def->user);
  }
}

void pose_graph_set_time(PoseGraph graph, f64 time) {
  if (PoseGraphData* g = live(&Renderer::_pose_graphs, graph)) g->time = time;
}

f64 pose_graph_get_time(PoseGraph graph) {
  PoseGraphData* g = live(&Renderer::_pose_graphs, graph);
  return g ? g->time : 0.0;
}

u32 pose_graph_node_add(PoseGraph graph, PoseNode node) {
  PoseGraphData* g = live(&Renderer::_pose_graphs, graph);
  return g ? (u32)vn::array::push(g->nodes, node) : 0;
}

void pose_graph_node_remove(PoseGraph graph, i32 index) {
  PoseGraphData* g = live(&Renderer::_pose_graphs, graph);
  if (g && index >= 0 && (u64)index < g->nodes.count) vn::array::remove_ordered(g->nodes, (u64)index);
}

PoseNode pose_graph_node_at(PoseGraph graph, i32 index) {
  PoseGraphData* g = live(&Renderer::_pose_graphs, graph);
  return g && index >= 0 && (u64)index < g->nodes.count ? g->nodes.items[index] : 0;
}

i32 pose_graph_node_index(PoseGraph graph, PoseNode node) {
  PoseGraphData* g = live(&Renderer::_pose_graphs, graph);
  return g ? (i32)vn::array::index_of(g->nodes, node) : -1;
}

u32 pose_graph_node_count(PoseGraph graph) {
  PoseGraphData* g = live(&Renderer::_pose_graphs, graph);
  return g ? (u32)g->nodes.count : 0;
}

// --- the development build ----------------------------------------------------------------

bool compile_archive_file(const char* path, bool skeleton, vn::Array<u8>& out, std::string& error) {
  u64 size = 0;
  u8* bytes = assets::read_source(assets::SourceKind::archive, path, &size, &error);
  if (!bytes) return false;
  vn::Allocator* a = vn::default_allocator();
  skeletal::ArchiveResult read;
  if (skeleton) {
    skeletal::Skeleton s(a);
    read = skeletal::read_skeleton(bytes, size, s, &error);
  } else {
    skeletal::Animation anim(a);
    read = skeletal::read_animation(bytes, size, anim, &error);
  }
  if (read == skeletal::ArchiveResult::ok) vn::array::append(out, bytes, size);
  if (read == skeletal::ArchiveResult::wrong_tag)
    error = skeleton ? "not a skeleton archive" : "not an animation archive";
  free(bytes);
  return read == skeletal::ArchiveResult::ok;
}

// --- shutdown -----------------------------------------------------------------------------

namespace internal {

void skeletal_free(Renderer* r) {
  vn::Allocator* a = r->_allocator;
  for (PoseNodeData* n : r->_pose_nodes) {
    node_destroyed(r, n->handle, n->kind);
    node_free(a, n);
  }
  for (PoseGraphData* g : r->_pose_graphs) VN_DELETE(a, g);
  for (PoseData* p : r->_poses) delete_record(a, p);
  for (SkinData* s : r->_skins) skin_free(a, s);
  for (ClipData* c : r->_clips) clip_free(a, c);
  for (skeletal::Skeleton* s : r->_skeletons) VN_DELETE(a, s);
  for (RetargetMapData* m : r->_retarget_maps) VN_DELETE(a, m);
  for (auto& e : r->_retarget_tables) VN_DELETE(a, e.value);
  for (SkeletonConstraintsData* c : r->_skeleton_constraints) VN_DELETE(a, c);
  for (auto& e : r->_pose_node_defs) VN_DELETE(a, e.value);
  vn::hash::clear(r->_retarget_tables);
  vn::hash::clear(r->_constraints_by_skeleton);
  vn::hash::clear(r->_pose_node_defs);
}

}  // namespace internal

}  // namespace vorn::render
