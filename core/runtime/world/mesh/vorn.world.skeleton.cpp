// The skeleton modifier: the block types the system defines when no asset did, the per-world
// records with their poses and draw contexts, the per-entity operations, constraint resolving,
// and the pre, change, tick and detach hooks.

#include "core/runtime/world/mesh/vorn.world.skeleton.h"

#include <spdlog/spdlog.h>

#include "core/runtime/render/vorn.draw.h"
#include "core/runtime/render/vorn.render.basis.row.h"
#include "core/runtime/render/vorn.render.skeleton.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/profiler/vorn.profiler.h"
#include "core/runtime/world/mesh/vorn.world.fbik.h"
#include "core/runtime/world/vorn.world.internal.h"
#include "core/runtime/world/vorn.world.render.h"
#include "core/runtime/world/mesh/vorn.world.skeleton.internal.h"
#include "core/runtime/world/vorn.world.transform.system.h"

namespace vorn::world::skeleton {

namespace {

namespace rows = render::rows;

const char kModifierBlock[] =
    "block = {\n"
    "  fields = [\n"
    "    { name = \"skeleton\" type = \"asset\" }\n"
    "    { name = \"draw_skeleton\" type = \"boolean\" default = false }\n"
    "    { name = \"constraints\" type = \"asset\" }\n"
    "    { name = \"draw_constraints\" type = \"boolean\" default = false }\n"
    "    { name = \"constraint_color\" type = \"float4\" default = [0, 0.8, 1, 1] }\n"
    "    { name = \"constraint_thickness\" type = \"number\" default = 0.01 }\n"
    "    { name = \"constraint_scale\" type = \"number\" default = 0.15 }\n"
    "  ]\n"
    "}\n";

const char kCcdBlock[] =
    "block = {\n"
    "  fields = [\n"
    "    { name = \"input_pose\" type = \"number\" default = 0 }\n"
    "    { name = \"target\" type = \"float3\" default = [0, 0, 0] }\n"
    "    { name = \"start_bone\" type = \"id32\" }\n"
    "    { name = \"end_bone\" type = \"id32\" }\n"
    "    { name = \"max_iterations\" type = \"number\" default = 10 }\n"
    "    { name = \"min_iterations\" type = \"number\" default = 1 }\n"
    "    { name = \"weight\" type = \"number\" default = 1 }\n"
    "    { name = \"threshold\" type = \"number\" default = 0.01 }\n"
    "    { name = \"falloff_exponent\" type = \"number\" default = 0 }\n"
    "  ]\n"
    "}\n";

const char kLookAtBlock[] =
    "block = {\n"
    "  fields = [\n"
    "    { name = \"input_pose\" type = \"number\" default = 0 }\n"
    "    { name = \"bone\" type = \"id32\" }\n"
    "    { name = \"target\" type = \"float3\" default = [0, 0, 2] }\n"
    "    { name = \"offset\" type = \"float3\" default = [0, 0, 0] }\n"
    "    { name = \"forward\" type = \"float3\" default = [0, 0, 1] }\n"
    "    { name = \"up\" type = \"float3\" default = [0, 1, 0] }\n"
    "    { name = \"weight\" type = \"number\" default = 1 }\n"
    "    { name = \"twist_angle\" type = \"number\" default = 0 }\n"
    "    { name = \"pole_vector\" type = \"float3\" default = [0, 0, 1] }\n"
    "  ]\n"
    "}\n";

// end_rot_weight 0 (the default) leaves the end joint's rotation alone.
const char kTwoBoneBlock[] =
    "block = {\n"
    "  fields = [\n"
    "    { name = \"input_pose\" type = \"number\" default = 0 }\n"
    "    { name = \"start_bone\" type = \"id32\" }\n"
    "    { name = \"middle_bone\" type = \"id32\" }\n"
    "    { name = \"end_bone\" type = \"id32\" }\n"
    "    { name = \"target\" type = \"float3\" default = [0, 0, 1] }\n"
    "    { name = \"soften\" type = \"number\" default = 0.97 }\n"
    "    { name = \"weight\" type = \"number\" default = 1 }\n"
    "    { name = \"twist_angle\" type = \"number\" default = 0 }\n"
    "    { name = \"mid_axis\" type = \"float3\" default = [0, 0, 1] }\n"
    "    { name = \"pole_vector\" type = \"float3\" default = [0, 0, 1] }\n"
    "    { name = \"reached\" type = \"boolean\" default = false }\n"
    "    { name = \"end_rot_weight\" type = \"number\" default = 0 }\n"
    "    { name = \"end_rot\" type = \"float4\" default = [0, 0, 0, 1] }\n"
    "  ]\n"
    "}\n";

const char kFbikBlock[] =
    "block = {\n"
    "  types = [\n"
    "    { name = \"Effector\" fields = [\n"
    "      { name = \"bone\" type = \"id32\" } { name = \"target\" type = \"float3\" default = [0, 0, 0] }\n"
    "      { name = \"rotation\" type = \"float4\" default = [0, 0, 0, 1] }\n"
    "      { name = \"weight_pos\" type = \"number\" default = 0 } { name = \"weight_rot\" type = \"number\" default = 0 } ] }\n"
    "    { name = \"Limit\" fields = [\n"
    "      { name = \"bone\" type = \"id32\" } { name = \"preset\" type = \"id32\" default = \"cone_twist\" }\n"
    "      { name = \"axis\" type = \"id32\" default = \"x\" } { name = \"custom_axis\" type = \"float3\" default = [1, 0, 0] }\n"
    "      { name = \"min_angle\" type = \"number\" default = -45 } { name = \"max_angle\" type = \"number\" default = 45 }\n"
    "      { name = \"swing_limit\" type = \"number\" default = 45 } { name = \"twist_limit\" type = \"number\" default = 45 }\n"
    "      { name = \"stiffness\" type = \"number\" default = 0 } ] }\n"
    "  ]\n"
    "  fields = [\n"
    "    { name = \"input_pose\" type = \"number\" default = 0 }\n"
    "    { name = \"iterations\" type = \"number\" default = 6 }\n"
    "    { name = \"damping\" type = \"number\" default = 1 }\n"
    "    { name = \"threshold\" type = \"number\" default = 0.001 }\n"
    "    { name = \"effectors\" type = \"[.Effector]\" }\n"
    "    { name = \"limits\" type = \"[.Limit]\" }\n"
    "    { name = \"include_root\" type = \"boolean\" default = false }\n"
    "    { name = \"debug\" type = \"boolean\" default = false }\n"
    "  ]\n"
    "}\n";

const char kClipTrackBlock[] =
    "block = {\n"
    "  fields = [\n"
    "    { name = \"clip\" type = \"asset\" }\n"
    "    { name = \"reset_on_stop\" type = \"boolean\" default = false }\n"
    "  ]\n"
    "}\n";

const char kClipNodeBlock[] =
    "block = {\n"
    "  fields = [\n"
    "    { name = \"clip\" type = \"number\" default = 0 }\n"
    "    { name = \"offset\" type = \"number\" default = 0 }\n"
    "    { name = \"time\" type = \"number\" default = 0 }\n"
    "    { name = \"rate\" type = \"number\" default = 0 }\n"
    "  ]\n"
    "}\n";

const char kBlendNodeBlock[] =
    "block = {\n"
    "  types = [\n"
    "    { name = \"Layer\" fields = [\n"
    "      { name = \"pose\" type = \"number\" default = 0 } { name = \"weight\" type = \"number\" default = 0 } ] }\n"
    "  ]\n"
    "  fields = [\n"
    "    { name = \"threshold\" type = \"number\" default = 0 }\n"
    "    { name = \"blend_position\" type = \"number\" default = -1 }\n"
    "    { name = \"layers\" type = \"[.Layer]\" }\n"
    "  ]\n"
    "}\n";

void define_if_missing(const char* name, const char* text, u64 length) {
  const ID32 type = strings::add(name);
  if (!blocks::has_block(type)) blocks::define(type, text, (i32)length);
}

const char* id_text(ID32 id) {
  const char* s = id && strings::initialized() ? strings::find(id) : nullptr;
  return s ? s : "";
}

EntitySkeleton* record(WorldData& w, Entity e) {
  const u32 h = vn::hash::get(w._skeleton_map, (u64)e, 0u);
  return h && parray<EntitySkeleton>::valid(w._skeleton_pool, h) ? &w._skeleton_pool[h] : nullptr;
}

EntitySkeleton* record(Entity e) {
  WorldData* w = entity_world_data(e);
  return w ? record(*w, e) : nullptr;
}

void free_record(const EntitySkeleton& r) {
  render::pose_destroy(r.pose);
  draw::destroy(r.draw);
}

// Empties the context, also what its last commit published.
void wipe(EntitySkeleton& r) {
  draw::clear(r.draw);
  draw::commit(r.draw);
  r.drawn = false;
}

// The asset id in an asset (or id) field of a row; 0 when absent.
ID32 asset_field(const assets::AssetView& row, ID32 key) { return rows::row_id(row, key, 0); }

// The constraints asset a skeleton asset's own row names; 0 when none.
ID32 skeleton_asset_constraints(ID32 skeleton_asset) {
  if (!skeleton_asset) return 0;
  const blocks::BlockStruct block = assets::get_block(render::kSkeletonAssetType);
  if (!blocks::valid_block(block)) return 0;
  const assets::AssetView row(block, blocks::get_instance(block, skeleton_asset));
  return row.valid ? asset_field(row, kFieldConstraints) : 0;
}

// Frees the entity's record, its pose and its context; false when it has none.
bool destroy_record(WorldData& w, Entity e) {
  EntitySkeleton* r = record(w, e);
  if (!r) return false;
  const u32 h = r->handle;
  free_record(*r);
  vn::hash::remove(w._skeleton_map, (u64)e);
  i32 moved = 0;
  parray<EntitySkeleton>::remove(w._skeleton_pool, h, &moved);
  return true;
}

u32 skeleton_handle(ID32 asset) { return asset ? assets::get_handle(render::kSkeletonAssetType, asset) : 0; }

// One tick's drawing of an entity: everything switched on, from a cleared context, committed
// once; a context with nothing switched on is emptied once.
void tick_entity(EntitySkeleton& r, const assets::AssetView& row) {
  const bool constraints = rows::row_bool(row, kFieldDrawConstraints, false);
  const render::PoseData* pose = render::pose_data(r.pose);
  const skeletal::Skeleton* skel = render::skeleton_get(r.skeleton);
  if (!r.draw_skeleton && !constraints) {
    if (r.drawn) wipe(r);
    return;
  }
  draw::clear(r.draw);
  const glm::mat4 W = transform::get_world_matrix(r.entity);
  if (r.draw_skeleton && pose && skel) {
    ProfileZone zone("vorn::world::skeleton::draw");
    internal::append_bones(r.draw, *pose, *skel, W);
  }
  if (constraints && pose && skel) {
    ID32 asset = asset_field(row, kFieldConstraints);
    if (!asset) asset = skeleton_asset_constraints(asset_field(row, kFieldSkeleton));
    const glm::vec4 color = rows::row_vec4(row, kFieldConstraintColor, glm::vec4(0.0f, 0.8f, 1.0f, 1.0f));
    const f32 thickness = (f32)rows::row_num(row, kFieldConstraintThickness, 0.01);
    const f32 size = (f32)rows::row_num(row, kFieldConstraintScale, 0.15);
    if (asset) internal::append_constraint_gizmos(r.draw, *pose, W, asset, color, thickness, size);
  }
  draw::commit(r.draw);
  r.drawn = true;
}

}  // namespace

const EntitySkeleton* internal::entity_record(Entity e) { return record(e); }
const char* internal::clip_node_block_text() { return kClipNodeBlock; }

// --- system ------------------------------------------------------------------------------

void init() {
  if (blocks::initialized() && strings::initialized()) {
    define_if_missing(kModifierName, kModifierBlock, sizeof(kModifierBlock) - 1);
    define_if_missing(kCcdNodeName, kCcdBlock, sizeof(kCcdBlock) - 1);
    define_if_missing(kLookAtNodeName, kLookAtBlock, sizeof(kLookAtBlock) - 1);
    define_if_missing(kTwoBoneNodeName, kTwoBoneBlock, sizeof(kTwoBoneBlock) - 1);
    define_if_missing(fbik::kNodeName, kFbikBlock, sizeof(kFbikBlock) - 1);
    define_if_missing(kClipTrackName, kClipTrackBlock, sizeof(kClipTrackBlock) - 1);
    define_if_missing(kClipNodeName, kClipNodeBlock, sizeof(kClipNodeBlock) - 1);
    define_if_missing(kBlendNodeName, kBlendNodeBlock, sizeof(kBlendNodeBlock) - 1);
  }
  modifier::on_pre(kModifier, on_pre);
  modifier::on_tick(kModifier, on_tick);
  modifier::on_changed(kModifier, on_changed);
  modifier::on_detach(kModifier, on_detach);
}

void create_world(WorldData&) { register_pose_nodes(); }

void release_world(WorldData& w) {
  while (parray<EntitySkeleton>::size(w._skeleton_pool) > 0) {
    const u32 h = w._skeleton_pool.handle_at(1);
    free_record(w._skeleton_pool[h]);
    i32 moved = 0;
    parray<EntitySkeleton>::remove(w._skeleton_pool, h, &moved);
  }
  vn::hash::clear(w._skeleton_map);
}

// --- per entity --------------------------------------------------------------------------

void create(Entity e) { modifier_create(kModifier, e); }

void add_entity(Entity e) {
  WorldData* w = entity_world_data(e);
  if (!w || record(*w, e)) return;
  const draw::Context ctx = draw::create(get_render_set(w->_handle));
  const render::Pose pose = render::pose_create();
  const u32 h = parray<EntitySkeleton>::add(w->_skeleton_pool, EntitySkeleton{0, e, 0, ctx, false, pose, false});
  if (!h) {
    render::pose_destroy(pose);
    draw::destroy(ctx);
    return;
  }
  vn::hash::set(w->_skeleton_map, (u64)e, h);
  w->_skeleton_pool[h].handle = h;
}

void destroy(Entity e) {
  if (WorldData* w = entity_world_data(e)) destroy_record(*w, e);
}

bool has(Entity e) { return entity::valid(e) && record(e) != nullptr; }

void set_skeleton(Entity e, u32 skeleton) {
  EntitySkeleton* r = record(e);
  if (!r) return;
  r->skeleton = skeleton;
  render::pose_set_skeleton(r->pose, skeleton);
}

void set_constraints(Entity e, u32 constraints) {
  EntitySkeleton* r = record(e);
  if (!r) return;
  render::skeleton_set_constraints(r->skeleton, constraints);
  if (render::PoseData* p = render::pose_edit(r->pose)) p->constraints = constraints;
}

void set_draw(Entity e, bool on) {
  EntitySkeleton* r = record(e);
  if (!r) return;
  r->draw_skeleton = on;
  if (!on) wipe(*r);
}

u32 get_skeleton(Entity e) {
  const EntitySkeleton* r = record(e);
  return r ? r->skeleton : 0;
}

u32 get_skeleton_or_none(Entity e) { return has(e) ? get_skeleton(e) : 0; }

u32 get_pose(Entity e) {
  const EntitySkeleton* r = record(e);
  return r ? r->pose : 0;
}

void set_pose(Entity e, u32 pose) {
  if (const EntitySkeleton* r = record(e)) render::pose_copy(pose, r->pose);
}

void reset(Entity e) {
  const EntitySkeleton* r = record(e);
  if (r && render::skeleton_valid(r->skeleton)) render::pose_reset(r->pose);
}

void apply_constraints(Entity e, ID32 constraints_asset, ID32 skeleton_asset) {
  ID32 c = constraints_asset;
  if (!c) c = skeleton_asset_constraints(skeleton_asset);
  set_constraints(e, c ? assets::get_handle(render::kSkeletonConstraintsAssetType, c) : 0);
}

void draw(Entity e) {
  ProfileZone zone("vorn::world::skeleton::draw");
  EntitySkeleton* r = record(e);
  const skeletal::Skeleton* skel = r ? render::skeleton_get(r->skeleton) : nullptr;
  const render::PoseData* pose = r ? render::pose_data(r->pose) : nullptr;
  if (!r || !r->draw_skeleton || !skel || !pose) return;
  internal::append_bones(r->draw, *pose, *skel, transform::get_world_matrix(e));
  draw::commit(r->draw);
  r->drawn = true;
}

void draw_constraint_gizmos(Entity e, ID32 constraints_asset, const glm::vec4& color, f32 thickness, f32 size) {
  EntitySkeleton* r = record(e);
  const render::PoseData* pose = r ? render::pose_data(r->pose) : nullptr;
  if (!constraints_asset || !r || !render::skeleton_valid(r->skeleton) || !pose) return;
  internal::append_constraint_gizmos(r->draw, *pose, transform::get_world_matrix(e), constraints_asset, color, thickness,
                                     size);
  draw::commit(r->draw);
  r->drawn = true;
}

// --- hooks -------------------------------------------------------------------------------

void on_pre(World world, blocks::BlockStruct data, const EventSets& sets) {
  for (u32 i = 0; i < sets.count(); ++i) {
    const ModifierInstViewItem item = sets.item((i32)i);
    const Entity e = (Entity)item.entity;
    const assets::AssetView row(data, item.instance);
    const ID32 skeleton_asset = asset_field(row, kFieldSkeleton);
    const bool draw_on = rows::row_bool(row, kFieldDrawSkeleton, false);
    const u32 skel = skeleton_handle(skeleton_asset);
    add_entity(e);
    set_skeleton(e, skel);
    set_draw(e, draw_on);
    apply_constraints(e, asset_field(row, kFieldConstraints), skeleton_asset);
    WorldData* w = get_data(world);
    spdlog::debug("attached skeleton to `{}` in world `{}` with skeleton asset `{}` skeleton `{}` with draw `{}`\n", e,
                  w ? id_text(w->_id) : "", id_text(skeleton_asset), skel, draw_on);
  }
}

void on_tick(World world, blocks::BlockStruct data, const EventSets& sets, double) {
  WorldData* w = get_data(world);
  if (!w) return;
  for (u32 i = 0; i < sets.count(); ++i) {
    const ModifierInstViewItem item = sets.item((i32)i);
    if (EntitySkeleton* r = record(*w, (Entity)item.entity)) tick_entity(*r, assets::AssetView(data, item.instance));
  }
}

void on_changed(World world, blocks::BlockStruct data, const EventSets& sets) {
  ModifierInstView view{world, data, sets};
  view.each_changed([](Entity e, const ModifierChangedItem& item) {
    const assets::AssetView row(item.block, item.instance);
    if (item.field == kFieldConstraints) {
      apply_constraints(e, asset_field(row, kFieldConstraints), asset_field(row, kFieldSkeleton));
    } else if (item.field == kFieldDrawSkeleton) {
      set_draw(e, rows::row_bool(row, kFieldDrawSkeleton, false));
    } else if (item.field == kFieldSkeleton) {
      const i32 f = rows::row_field(row, kFieldSkeleton);
      const blocks::BlockFieldValue v = f >= 0 ? blocks::field_value(row.block, row.instance, f) : blocks::BlockFieldValue{};
      const ID32 asset = rows::row_id_value(v);
      // Scripts hold skeletons untagged.
      const u32 skel = v.type == blocks::BlockFieldType::asset
                           ? assets::field_handle(v.as.asset, core::Tag::invalid, render::kSkeletonAssetType,
                                                  [](u32 h) { return render::skeleton_valid(h); })
                           : skeleton_handle(asset);
      set_skeleton(e, skel);
      apply_constraints(e, asset_field(row, kFieldConstraints), asset);
    } else if (item.field == kFieldDrawConstraints) {
      if (EntitySkeleton* r = record(e); r && !rows::row_bool(row, kFieldDrawConstraints, false)) wipe(*r);
    }
  });
}

void on_detach(World world, blocks::BlockStruct, const EventSets& sets) {
  WorldData* w = get_data_live(world);
  if (!w) return;
  for (u32 i = 0; i < sets.count(); ++i) {
    const Entity e = (Entity)sets.item((i32)i).entity;
    destroy_record(*w, e);
    spdlog::info("- detached a skeleton from `{}` (`{}`) in world `{}` (`{}`)\n",
                 id_text(vn::hash::get(w->_entities, (u64)e, (ID32)0)), e, id_text(w->_id), world);
  }
}

}  // namespace vorn::world::skeleton
