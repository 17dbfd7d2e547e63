#pragma once

// The skin modifier: every world tick, an entity with a mesh, a skeleton with a pose and a skin
// modifier gets one array of bone matrices per drawn mesh element, written with the skeleton's
// joint count into two inputs of the element's material (the vertex shader skins). The skin
// comes from the modifier's "skin" field, or else from the skin the mesh loader built for the
// entity's mesh. Main thread only.

#include "core/runtime/core/vorn.core.h"
#include "core/runtime/world/vorn.world.modifier.h"

namespace vorn::world {
struct WorldData;
}

namespace vorn::world::skin {

constexpr const char* kModifierName = "vorn: system/skin.modifier";
constexpr ID32 kModifier = core::id32("vorn: system/skin.modifier");
constexpr ID32 kFieldSkin = core::id32("skin");
// Settings text: the prefix of the two material input names ("<prefix>.bone_count" and
// "<prefix>.bone_mats"); "skin" when missing or empty. Read once, at the first tick.
constexpr ID32 kSettingInputPrefix = core::id32("engine.world.skin.input_prefix");
// Bone matrices written per mesh element.
constexpr u32 kMaxBones = 256;

// One entity's record in the world's pool.
struct SkinData {
  u32 handle;
  u32 entity;
  u32 value;  // set and read by the interface only
  u32 skin;   // the render skin in use; 0 until known
};

// What the skin system reads of the world's mesh system (skeletons come from the skeleton
// modifier's records). That system fills the table when it starts; an empty function answers
// "none".
struct Sources {
  bool (*mesh_has)(Entity e) = nullptr;
  u32 (*mesh_get)(Entity e) = nullptr;  // render::Mesh
  u32 (*mesh_level)(Entity e) = nullptr;
  u32 (*mesh_element_count)(Entity e, u32 level) = nullptr;
  u32 (*mesh_geometry)(Entity e, u32 level, u32 element) = nullptr;  // render::Geometry
};
void set_sources(const Sources& sources);
const Sources& sources();

// Registers the hooks (world module start).
void init();
// Checks the world's record exists (world creation).
void init_world(WorldData& world);

void create(Entity e);
void destroy(Entity e);
bool has(Entity e);
void set_value(Entity e, u32 value);
u32 get_value(Entity e);
void set_skin(Entity e, u32 skin);
u32 get_skin(Entity e);
// One update of the entity's bone inputs.
void tick(Entity e);

// The two input names, made at the first tick (or the first call) from the prefix setting.
ID32 bone_count_input();
ID32 bone_mats_input();

void on_pre(World world, blocks::BlockStruct data, const EventSets& sets);
void on_tick(World world, blocks::BlockStruct data, const EventSets& sets, double dt);
void on_changed(World world, blocks::BlockStruct data, const EventSets& sets);
void on_detach(World world, blocks::BlockStruct data, const EventSets& sets);

}  // namespace vorn::world::skin
