// The skin modifier: per-world records, the hooks, and the tick that writes each drawn mesh
// element's bone count and bone matrices into its material.

#include "core/runtime/world/mesh/vorn.world.skin.h"

#include <cstring>
#include <string>

#include <glm/mat4x4.hpp>
#include <spdlog/spdlog.h>

#include "core/runtime/core/vorn.settings.h"
#include "core/runtime/render/vorn.render.geometry.h"
#include "core/runtime/render/vorn.render.material.h"
#include "core/runtime/render/vorn.render.mesh.h"
#include "core/runtime/render/vorn.render.skeleton.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/profiler/vorn.profiler.h"
#include "core/runtime/world/vorn.world.internal.h"
#include "core/runtime/world/mesh/vorn.world.skeleton.h"

namespace vorn::world::skin {

namespace {

Sources g_sources;

struct InputNames {
  bool made = false;
  ID32 bone_count = 0;
  ID32 bone_mats = 0;
};
InputNames g_names;

const InputNames& names() {
  if (!g_names.made) {
    const char* prefix = settings::get_string(kSettingInputPrefix, "skin");
    std::string p = prefix && prefix[0] ? prefix : "skin";
    std::string count = p + ".bone_count", mats = p + ".bone_mats";
    g_names.bone_count = strings::initialized() ? strings::add(count.c_str()) : core::hash_32(count.data(), count.size());
    g_names.bone_mats = strings::initialized() ? strings::add(mats.c_str()) : core::hash_32(mats.data(), mats.size());
    g_names.made = true;
  }
  return g_names;
}

SkinData* record(WorldData& w, Entity e) {
  u32 h = vn::hash::get(w._skin_map, (u64)e, 0u);
  return parray<SkinData>::valid(w._skin_pool, h) ? &w._skin_pool[h] : nullptr;
}

SkinData* record(Entity e) {
  WorldData* w = entity_world_data(e);
  return w ? record(*w, e) : nullptr;
}

// Makes (or finds) the entity's record.
SkinData* add_record(WorldData& w, Entity e) {
  if (SkinData* existing = record(w, e)) return existing;
  u32 h = parray<SkinData>::add(w._skin_pool, SkinData{0, e, 0, 0});
  if (!h) return nullptr;
  w._skin_pool[h].handle = h;
  vn::hash::set(w._skin_map, (u64)e, h);
  return &w._skin_pool[h];
}

bool remove_record(WorldData& w, Entity e) {
  u32 h = vn::hash::get(w._skin_map, (u64)e, 0u);
  vn::hash::remove(w._skin_map, (u64)e);
  if (!parray<SkinData>::valid(w._skin_pool, h)) return false;
  i32 moved = 0;
  parray<SkinData>::remove(w._skin_pool, h, &moved);
  return true;
}

// The row's "skin" field when it names a live skin, else 0.
u32 skin_field(blocks::BlockStruct data, blocks::BlockInstance row) {
  i32 f = blocks::valid_block(data) ? blocks::get_field_index(data, kFieldSkin) : -1;
  f64 v = 0.0;
  if (f < 0 || !blocks::scalar_number(blocks::field_value(data, row, f), &v) || v < 0.0 || v > 4294967295.0) return 0;
  u32 skin = (u32)v;
  return render::skin_valid(skin) ? skin : 0;
}

const char* id_text(ID32 id) {
  const char* s = id && strings::initialized() ? strings::find(id) : nullptr;
  return s ? s : "";
}

// Writes `count` bytes per element into the first elements of an input, keeping the rest.
void write_prefix(render::MaterialInput& in, const void* data, u64 bytes) {
  u64 total = (u64)in.element_size * render::material_input_elements(in);
  if (!in.values || !total) return;
  if (bytes >= total) {
    render::material_input_write(in, data);
    return;
  }
  std::string merged((const char*)in.values, total);
  memcpy(merged.data(), data, bytes);
  render::material_input_write(in, merged.data());
}

}  // namespace

void set_sources(const Sources& sources) { g_sources = sources; }
const Sources& sources() { return g_sources; }

ID32 bone_count_input() { return names().bone_count; }
ID32 bone_mats_input() { return names().bone_mats; }

void init() {
  modifier::on_pre(kModifier, on_pre);
  modifier::on_tick(kModifier, on_tick);
  modifier::on_changed(kModifier, on_changed);
  modifier::on_detach(kModifier, on_detach);
}

void init_world(WorldData&) {}

void create(Entity e) { modifier_create(kModifier, e); }

void destroy(Entity e) {
  if (WorldData* w = entity_world_data(e)) remove_record(*w, e);
}

bool has(Entity e) { return entity::valid(e) && record(e) != nullptr; }

void set_value(Entity e, u32 value) {
  if (SkinData* s = record(e)) s->value = value;
}
u32 get_value(Entity e) {
  SkinData* s = record(e);
  return s ? s->value : 0;
}
void set_skin(Entity e, u32 skin) {
  if (SkinData* s = record(e)) s->skin = skin;
}
u32 get_skin(Entity e) {
  SkinData* s = record(e);
  return s ? s->skin : 0;
}

void tick(Entity e) {
  ProfileZone zone("vorn::world::skin::tick");
  const Sources& src = g_sources;
  SkinData* rec = record(e);
  if (!rec || !skeleton::has(e) || !src.mesh_has || !src.mesh_has(e)) return;
  if (!render::skeleton_valid(skeleton::get_skeleton(e))) return;
  if (!render::skin_valid(rec->skin)) {
    u32 fallback = render::mesh_get_skin(src.mesh_get ? src.mesh_get(e) : 0);
    if (render::skin_valid(fallback)) rec->skin = fallback;
    if (!render::skin_valid(rec->skin)) return;
  }
  render::Pose pose = skeleton::get_pose(e);
  render::PoseModels models = render::pose_get_models(pose);
  const render::PoseData* pd = render::pose_data(pose);
  if (!pd) return;
  const u32 joints = models.count;
  const u32 bone_count = joints < kMaxBones ? joints : kMaxBones;
  const render::SkinData* skin = render::skin_data(rec->skin);
  const u32 level = src.mesh_level ? src.mesh_level(e) : 0;
  u32 elements = src.mesh_element_count ? src.mesh_element_count(e, level) : 0;
  if (elements > skin->elements.count) elements = (u32)skin->elements.count;
  const InputNames& n = names();

  glm::mat4 mats[kMaxBones];
  for (u32 i = 0; i < elements; ++i) {
    const render::SkinElement* se = skin->elements.items[i];
    if (!se) continue;
    render::Geometry g = src.mesh_geometry ? src.mesh_geometry(e, level, i) : 0;
    render::Material material = render::geometry::get_material(g);
    render::MaterialInput* count_in = render::material::find_input(material, n.bone_count);
    render::MaterialInput* mats_in = render::material::find_input(material, n.bone_mats);
    bool write_count = count_in && count_in->element_size == 4;
    bool write_mats = mats_in && mats_in->element_size == sizeof(glm::mat4);
    if (!write_count && !write_mats) continue;
    // Entities sharing the mesh's materials would show the last writer's pose: the geometry
    // takes a private copy before its first write.
    const render::GeometryData* gd = render::geometry::data(g);
    if (gd && !gd->material_owned) {
      render::geometry_set_material(g, material, true);
      material = render::geometry::get_material(g);
      count_in = render::material::find_input(material, n.bone_count);
      mats_in = render::material::find_input(material, n.bone_mats);
      write_count = count_in && count_in->element_size == 4;
      write_mats = mats_in && mats_in->element_size == sizeof(glm::mat4);
    }
    if (write_mats) {
      for (glm::mat4& m : mats) m = glm::mat4(1.0f);
      u32 slots = se->joints.count < kMaxBones ? (u32)se->joints.count : kMaxBones;
      for (u32 j = 0; j < slots; ++j) {
        const render::SkinJoint& slot = se->joints.items[j];
        if (!slot.bone) continue;
        i32 w = vn::hash::get(pd->joint_index, slot.bone, -1);
        if (w >= 0 && (u32)w < joints) mats[j] = models.items[w] * slot.inverse_bind;
      }
      write_prefix(*mats_in, mats, sizeof mats);
    }
    if (write_count) {
      i32 value = (i32)bone_count;
      write_prefix(*count_in, &value, sizeof value);
    }
  }
}

void on_pre(World world, blocks::BlockStruct data, const EventSets& sets) {
  WorldData* w = get_data(world);
  if (!w) return;
  for (u32 i = 0; i < sets.count(); ++i) {
    ModifierInstViewItem row = sets.item((i32)i);
    SkinData* s = add_record(*w, (Entity)row.entity);
    if (!s) continue;
    if (u32 skin = skin_field(data, row.instance)) s->skin = skin;
  }
}

void on_tick(World, blocks::BlockStruct, const EventSets& sets, double) {
  for (u32 i = 0; i < sets.count(); ++i) tick((Entity)sets.item((i32)i).entity);
}

void on_changed(World world, blocks::BlockStruct data, const EventSets& sets) {
  ModifierInstView view{world, data, sets};
  view.each_changed([](Entity e, const ModifierChangedItem& item) {
    if (item.field != kFieldSkin) return;
    if (SkinData* s = record(e)) s->skin = skin_field(item.block, item.instance);
  });
}

void on_detach(World world, blocks::BlockStruct, const EventSets& sets) {
  WorldData* w = get_data_live(world);
  if (!w) return;
  for (u32 i = 0; i < sets.count(); ++i) {
    Entity e = (Entity)sets.item((i32)i).entity;
    remove_record(*w, e);
    spdlog::info("- detached a skin from `{}` (`{}`) in world `{}` (`{}`)\n",
                 id_text(vn::hash::get(w->_entities, (u64)e, (ID32)0)), e, id_text(w->_id), world);
  }
}

}  // namespace vorn::world::skin
