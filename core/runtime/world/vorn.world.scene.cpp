// Scene and prototype records with the four asset loaders (scenes, prototypes, modifiers,
// stages), loading scenes into worlds, stages, and the three ways of making prototype
// instances.

#include "core/runtime/world/vorn.world.scene.h"

#include <cstdlib>
#include <cstring>

#include <spdlog/spdlog.h>

#include "core/runtime/assets/vorn.assets.h"
#include "core/runtime/core/vn/memory.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/vorn.runtime.clock.h"
#include "core/runtime/world/vorn.world.context.internal.h"
#include "core/runtime/world/vorn.world.scene.data.h"
#include "core/runtime/world/vorn.world.scene.file.h"

namespace vorn::world {

namespace {

struct SceneRecord {
  ID32 asset = 0;
  UUID uuid = {};
  EntityLoad load;
  SceneFileParts parts;
  u8* regions = nullptr;  // the file's welded regions, copied
  explicit SceneRecord(vn::Allocator* a) : load(a), parts(a) {}
};

struct PrototypeRecord {
  ID32 asset = 0;
  UUID uuid = {};
  EntityLoad load;
  explicit PrototypeRecord(vn::Allocator* a) : load(a) {}
};

// Records live for the process (instances made from them may outlive any universe).
struct SceneRegistry {
  vn::Allocator* allocator;
  parray<SceneRecord*> scenes;
  parray<PrototypeRecord*> prototypes;
  explicit SceneRegistry(vn::Allocator* a) : allocator(a), scenes(a), prototypes(a) {}
};

SceneRegistry& scene_registry() {
  static SceneRegistry* r = new SceneRegistry(vn::default_allocator());
  return *r;
}

SceneRecord* scene_record(Scene s) {
  SceneRegistry& r = scene_registry();
  return s && parray<SceneRecord*>::valid(r.scenes, s) ? r.scenes[s] : nullptr;
}

PrototypeRecord* prototype_record(Prototype p) {
  SceneRegistry& r = scene_registry();
  return p && parray<PrototypeRecord*>::valid(r.prototypes, p) ? r.prototypes[p] : nullptr;
}

const char* scene_text(ID32 id) { return strings::initialized() ? strings::get(id) : "<unknown>"; }

ID32 scene_type_id(const char* text) { return strings::initialized() ? strings::add(text) : core::id32(text); }

// After an instance exists: transform sync, the scripted-pre hook, and a second sync when it ran.
void finish_instance(World world, Entity root) {
  WorldData* wd = vorn::world::get_data(world);
  if (!wd) return;
  transform::sync_all(*wd);
  const ScriptedPreHook& hook = scripted_pre_hook();
  if (hook && hook(world, root))
    if (WorldData* again = get_data(world)) transform::sync_all(*again);
}

// Loads every asset with compiled bytes through `add`, replacing the asset's earlier record.
template <typename Add, typename Remove>
void load_records(ID32 type, const vn::Array<ID32>& data, const char* what, Add add, Remove remove) {
  for (ID32 a : data) {
    u64 size = 0;
    bool owned = false;
    const u8* bytes = assets::get_data(type, a, &size, &owned);
    if (!bytes) {
      spdlog::error("world / {} / load / `{}` has no compiled bytes (bytes), not loaded\n", what, scene_text(a));
      continue;
    }
    std::string error;
    u32 handle = add(a, bytes, size, &error);
    if (owned) free((void*)bytes);
    if (!handle) {
      spdlog::error("world / {} / load / `{}` does not read: {}\n", what, scene_text(a), error);
      continue;
    }
    u32 old = assets::get_handle(type, a);
    assets::set_handle(type, a, handle);
    if (old && old != handle) remove(old);
  }
}

void scene_loader(ID32 type, const vn::Array<ID32>&, const vn::Array<ID32>& data, ID32) {
  load_records(type, data, "scene", add_scene, remove_scene);
}

void prototype_loader(ID32 type, const vn::Array<ID32>&, const vn::Array<ID32>& data, ID32) {
  load_records(type, data, "prototype", add_prototype, remove_prototype);
}

void modifier_loader(ID32 type, const vn::Array<ID32>&, const vn::Array<ID32>& data, ID32) {
  for (ID32 a : data) {
    u64 size = 0;
    bool owned = false;
    const u8* bytes = assets::get_data(type, a, &size, &owned);
    blocks::BlockStruct block = bytes ? blocks::parse(bytes, size) : blocks::BlockStruct(0);
    if (owned) free((void*)bytes);
    if (!block) {
      spdlog::error("world / modifier / load / `{}` does not read, not loaded\n", scene_text(a));
      continue;
    }
    u32 old = assets::get_handle(type, a);
    assets::set_handle(type, a, block);
    if (old && old != block && blocks::valid_block(old)) blocks::destroy(old);
    spdlog::debug("world / modifier / load / loading modifier with id {} block {}\n", scene_text(a), block);
  }
}

void stage_loader(ID32 type, const vn::Array<ID32>& rows, const vn::Array<ID32>&, ID32) {
  for (ID32 a : rows) {
    assets::set_handle(type, a, a);
    spdlog::info("stage loader / set handle for stage {} \n", scene_text(a));
  }
}

// The instance's records in the world context, its pre hooks, then the common finish.
void settle_instance(WorldData& wd, Entity root) {
  World world = wd._handle;
  add_to_world_context(wd, root);
  emit_created(wd, root);
  finish_instance(world, root);
}

}  // namespace

// --- records ------------------------------------------------------------------------------

const BlockCodec& blocks_codec() {
  static const BlockCodec codec{
      [](const u8* bytes, u64 size) { return blocks::parse(bytes, size); },
      [](blocks::BlockStruct b) {
        if (blocks::valid_block(b)) blocks::destroy(b);
      },
      [](blocks::BlockStruct b, vn::Array<u32>& out) {
        for (i32 i = 0, n = blocks::instance_count(b); i < n; ++i)
          vn::array::push(out, blocks::get_handle(b, blocks::get_instance_at(b, i)));
      }};
  return codec;
}

Scene add_scene(ID32 asset, const u8* bytes, u64 size, std::string* error) {
  SceneRegistry& r = scene_registry();
  SceneRecord* rec = VN_NEW_TAG(r.allocator, "scene_loader", SceneRecord, r.allocator);
  std::string why;
  if (!read_scene_file(bytes, size, rec->load, rec->parts, blocks_codec(), why)) {
    if (error) *error = why;
    VN_DELETE(r.allocator, rec);
    return 0;
  }
  rec->asset = asset;
  rec->uuid = rec->parts.uuid;
  if (rec->parts.regions_size) {
    rec->regions = (u8*)VN_ALLOC_TAG(r.allocator, rec->parts.regions_size, 8, "scene_loader");
    memcpy(rec->regions, rec->parts.regions, rec->parts.regions_size);
  }
  rec->parts.regions = rec->regions;
  // The scene asset's own data goes onto its data row.
  if (rec->parts.asset_data) {
    blocks::BlockStruct rows = assets::initialized() ? assets::get_block(scene_type_id(kSceneAssetType)) : blocks::BlockStruct(0);
    blocks::BlockInstance row = rows ? blocks::get_instance(rows, asset) : 0u;
    if (row)
      blocks::apply_snapshot(rows, row, rec->parts.asset_data, 0, false);
    else
      spdlog::warn("world / scene / load / `{}` has asset data but no data row, ignored\n", scene_text(asset));
    blocks::destroy(rec->parts.asset_data);
    rec->parts.asset_data = 0;
  }
  if (rec->parts.has_region_count)
    spdlog::info("world / scene / data / loader welded regions on `{}` count `{}`\n", scene_text(asset), rec->parts.region_count);
  else
    spdlog::info("world / scene / data / loader NO welded region on `{}` (idx {} == len {})\n", scene_text(asset), size, size);
  Scene handle = parray<SceneRecord*>::add(r.scenes, rec);
  if (!handle) {
    clear_load(rec->load, blocks_codec().destroy);
    clear_scene_parts(rec->parts, blocks_codec());
    if (rec->regions) r.allocator->deallocate(rec->regions);
    VN_DELETE(r.allocator, rec);
    if (error) *error = "no room for another scene";
    return 0;
  }
  spdlog::info("world / scene / load / loading scene with id {} scene {}\n", scene_text(asset), handle);
  return handle;
}

Prototype add_prototype(ID32 asset, const u8* bytes, u64 size, std::string* error) {
  SceneRegistry& r = scene_registry();
  PrototypeRecord* rec = VN_NEW_TAG(r.allocator, "prototype_loader", PrototypeRecord, r.allocator);
  std::string why;
  if (!read_prototype_file(bytes, size, rec->load, rec->uuid, blocks_codec(), why)) {
    if (error) *error = why;
    VN_DELETE(r.allocator, rec);
    return 0;
  }
  rec->asset = asset;
  Prototype handle = parray<PrototypeRecord*>::add(r.prototypes, rec);
  if (!handle) {
    clear_load(rec->load, blocks_codec().destroy);
    VN_DELETE(r.allocator, rec);
    if (error) *error = "no room for another prototype";
    return 0;
  }
  spdlog::debug("world / prototype / load / loading prototype with id {} prototype {}\n", scene_text(asset), handle);
  return handle;
}

void remove_scene(Scene scene) {
  SceneRecord* rec = scene_record(scene);
  if (!rec) return;
  SceneRegistry& r = scene_registry();
  parray<SceneRecord*>::remove(r.scenes, scene, nullptr);
  clear_load(rec->load, blocks_codec().destroy);
  clear_scene_parts(rec->parts, blocks_codec());
  if (rec->regions) r.allocator->deallocate(rec->regions);
  VN_DELETE(r.allocator, rec);
}

void remove_prototype(Prototype prototype) {
  PrototypeRecord* rec = prototype_record(prototype);
  if (!rec) return;
  SceneRegistry& r = scene_registry();
  parray<PrototypeRecord*>::remove(r.prototypes, prototype, nullptr);
  clear_load(rec->load, blocks_codec().destroy);
  VN_DELETE(r.allocator, rec);
}

bool scene_valid(Scene scene) { return scene_record(scene) != nullptr; }
bool prototype_valid(Prototype prototype) { return prototype_record(prototype) != nullptr; }

ID32 scene_asset(Scene scene) {
  SceneRecord* rec = scene_record(scene);
  return rec ? rec->asset : 0u;
}

UUID scene_file_uuid(Scene scene) {
  SceneRecord* rec = scene_record(scene);
  return rec ? rec->uuid : UUID{0, 0};
}

i32 scene_region_count(Scene scene) {
  SceneRecord* rec = scene_record(scene);
  return rec ? rec->parts.region_count : 0;
}

ID32 prototype_asset(Prototype prototype) {
  PrototypeRecord* rec = prototype_record(prototype);
  return rec ? rec->asset : 0u;
}

UUID prototype_file_uuid(Prototype prototype) {
  PrototypeRecord* rec = prototype_record(prototype);
  return rec ? rec->uuid : UUID{0, 0};
}

EntityLoad* scene_load(Scene scene) {
  SceneRecord* rec = scene_record(scene);
  return rec ? &rec->load : nullptr;
}

EntityLoad* prototype_load(Prototype prototype) {
  PrototypeRecord* rec = prototype_record(prototype);
  return rec ? &rec->load : nullptr;
}

EntityLoad* prototype_load_of(ID32 asset, UUID* file_uuid) {
  if (!assets::initialized()) return nullptr;
  PrototypeRecord* rec = prototype_record(assets::get_handle(scene_type_id(kPrototypeAssetType), asset));
  if (!rec) return nullptr;
  if (file_uuid) *file_uuid = rec->uuid;
  return &rec->load;
}

void register_scene_loaders() {
  if (!assets::initialized()) return;
  struct Row {
    const char* type;
    assets::LoaderFn fn;
  };
  const Row rows[] = {{kSceneAssetType, scene_loader},
                      {kPrototypeAssetType, prototype_loader},
                      {"vorn: type/modifier.asset", modifier_loader},
                      {kStageAssetType, stage_loader}};
  for (const Row& row : rows) {
    ID32 type = scene_type_id(row.type);
    if (!assets::has_loader(type)) assets::register_loader(type, row.fn);
  }
}

// --- scenes -------------------------------------------------------------------------------

namespace scene {

bool loaded(World world, Scene s) {
  WorldData* wd = vorn::world::get_data(world);
  SceneRecord* rec = scene_record(s);
  return wd && rec && wd->_contexts && wd->_contexts->scenes.first(rec->asset) != MultiMap<Entity>::kEnd;
}

Entity root(World world, Scene s) {
  WorldData* wd = vorn::world::get_data(world);
  SceneRecord* rec = scene_record(s);
  if (!wd || !rec || !wd->_contexts) return 0;
  const MultiMap<Entity>& scenes = wd->_contexts->scenes;
  for (u32 n = scenes.first(rec->asset); n != MultiMap<Entity>::kEnd; n = scenes.next(n))
    if (entity::valid(scenes.value(n))) return scenes.value(n);
  return 0;
}

namespace {

// Reads the scene file's welded regions (u64 length, bytes, zero bytes to a multiple of 4)
// into the context of `root`. The blobs are copies: the record may be replaced by a reload or
// removed while the context lives.
void populate_scene_data(WorldData& wd, Entity root, const SceneRecord& rec) {
  EntityContext* c = find_context(wd, root);
  if (!c || !rec.parts.regions) return;
  ByteReader r(rec.parts.regions, rec.parts.regions_size);
  for (i32 i = 0; i < rec.parts.region_count && r.ok(); ++i) {
    u64 n = 0;
    const u8* p = nullptr;
    if (!r.u64_(n) || !r.bytes(p, n) || !r.skip(((n + 3) & ~3ull) - n)) break;
    scene::read_data_region(wd._allocator, *c, p, n, true);
  }
}

}  // namespace

Entity load(World world, Scene s) {
  WorldData* wd = vorn::world::get_data(world);
  SceneRecord* rec = scene_record(s);
  if (!wd || !rec) {
    spdlog::error("vorn / world / scene / load of scene `{}` into world `{}`: not a live scene or world, ignored\n", s, world);
    return 0;
  }
  if (loaded(world, s)) {
    spdlog::warn("vorn / world / scene / `{}` is already loaded in world `{}`, a scene can only be loaded once per world\n",
                 scene_text(rec->asset), scene_text(wd->_id));
    return 0;
  }
  spdlog::info("vorn / world / scene / loading `{}`\n", scene_text(rec->asset));
  double start = runtime::now();
  Entity r = make_context(*wd, rec->load, EntityContextType::scene, rec->asset, 0, rec->asset, core::uuid_random(), rec->uuid, 0);
  if (!r) return 0;
  WorldContexts& wc = contexts_of(*wd);
  vn::array::push(wc.loaded, r);
  vn::array::push(wc.loaded_changes, blocks::next_change_id());
  vn::hash::remove(wc.context_roots, r);
  for (u64 i = 0; i < rec->parts.shared_types.count; ++i) {
    ModifierBlocks record = modifier::get_blocks(world, rec->parts.shared_types.items[i]);
    if (blocks::valid_block(record.shared) && blocks::instance_count(record.shared) > 0)
      blocks::apply_snapshot(record.shared, blocks::get_instance_at(record.shared, 0), rec->parts.shared_blocks.items[i], 0, false);
  }
  if (rec->parts.region_count == 0)
    spdlog::info("world / scene / data / create root `{}` has NO welded data\n", r);
  else
    spdlog::info("world / scene / data / create populating root `{}` from welded regions `{}` ctx `{}`\n", r, rec->parts.region_count, r);
  populate_scene_data(*wd, r, *rec);
  settle_instance(*wd, r);
  spdlog::info("vorn / world / scene / loaded `{}` took {:.3f}ms\n", scene_text(rec->asset), (runtime::now() - start) * 1000.0);
  return r;
}

}  // namespace scene

// --- stages -------------------------------------------------------------------------------

namespace stage {

namespace {

vn::Array<Entity>* held_of(Entity stage) {
  WorldData* wd = entity_world_data(stage);
  if (!wd || !wd->_contexts) return nullptr;
  return vn::hash::get(wd->_contexts->stages, stage, (vn::Array<Entity>*)nullptr);
}

}  // namespace

Entity create(World world, ID32 stage) {
  WorldData* wd = vorn::world::get_data(world);
  if (!wd) return 0;
  Entity e = create_entity(*wd, stage, core::uuid_random());
  if (!e) return 0;
  ID32 transform_type = scene_type_id("vorn: system/transform.modifier");
  if (blocks::has_block(transform_type)) modifier_create(transform_type, e);
  WorldContexts& wc = contexts_of(*wd);
  vn::Array<Entity>* held = VN_NEW_TAG(wd->_allocator, "create", vn::Array<Entity>, wd->_allocator);
  vn::hash::set(wc.stages, e, held);
  vn::array::push(wc.stage_order, e);
  spdlog::info("vorn / world / stage / created `{}`\n", scene_text(stage));
  vn::array::clear(wc.stage_loaded);

  blocks::BlockStruct rows = assets::initialized() ? assets::get_block(scene_type_id(kStageAssetType)) : blocks::BlockStruct(0);
  blocks::BlockInstance row = rows ? blocks::get_instance(rows, stage) : 0u;
  if (!row) {
    spdlog::warn("vorn / world / stage / `{}` has no asset data, it holds no scenes\n", scene_text(stage));
    return e;
  }
  i32 field = blocks::get_field_index(rows, scene_type_id("scenes"));
  if (field < 0 || !blocks::field_is_array(rows, field)) return e;
  vn::Array<ID32> scenes(wd->_allocator);
  for (i32 i = 0, n = blocks::field_array_count(rows, row, field); i < n; ++i)
    vn::array::push(scenes, blocks::field_value_at(rows, row, field, i).as.id_32);
  ID32 scene_type = scene_type_id(kSceneAssetType);
  for (ID32 id : scenes) {
    if (!id) continue;
    Scene s = assets::get_handle(scene_type, id);
    if (!scene_valid(s)) {
      spdlog::warn("vorn / world / stage / `{}` has no scene asset `{}`, skipping\n", scene_text(stage), scene_text(id));
      continue;
    }
    if (scene::loaded(world, s)) {
      Entity r = scene::root(world, s);
      spdlog::info("vorn / world / stage / `{}` is holding `{}`, it is already loaded\n", scene_text(stage), scene_text(id));
      if (r) hold(e, r);
      continue;
    }
    Entity r = scene::load(world, s);
    WorldData* again = get_data(world);
    if (!again) break;
    if (r) {
      vn::array::push(contexts_of(*again).stage_loaded, r);
      hold(e, r);
    }
  }
  return e;
}

bool has(Entity e) { return entity::valid(e) && held_of(e) != nullptr; }

void list(Entity stage, vn::Array<Entity>& out) {
  if (vn::Array<Entity>* held = held_of(stage))
    for (Entity r : *held)
      if (entity::valid(r)) vn::array::push(out, r);
}

void take_loaded(World world, vn::Array<Entity>& out) {
  WorldData* wd = vorn::world::get_data(world);
  if (!wd || !wd->_contexts) return;
  for (Entity r : wd->_contexts->stage_loaded)
    if (entity::valid(r)) vn::array::push(out, r);
  vn::array::clear(wd->_contexts->stage_loaded);
}

void hold(Entity stage, Entity root) {
  vn::Array<Entity>* held = held_of(stage);
  if (!held || !entity::valid(stage) || !entity::valid(root)) return;
  if (vn::array::index_of(*held, root) >= 0) return;
  vn::array::push(*held, root);
  const ContextHooks& h = context_hooks();
  if (h.has_transform && h.link_under && h.has_transform(stage) && h.has_transform(root) && !(h.has_parent && h.has_parent(root)))
    h.link_under(root, stage);
}

void unload(WorldData& wd, Entity stage) {
  WorldContexts& wc = contexts_of(wd);
  vn::Array<Entity>* held = vn::hash::get(wc.stages, stage, (vn::Array<Entity>*)nullptr);
  if (!held) return;
  vn::hash::remove(wc.stages, stage);
  i64 at = vn::array::index_of(wc.stage_order, stage);
  if (at >= 0) vn::array::remove_ordered(wc.stage_order, (u64)at);
  const char* stage_name = scene_text(vn::hash::get(wd._entities, stage, (ID32)0));
  for (Entity r : *held) {
    if (!entity::valid(r)) {
      spdlog::info("vorn / world / stage / `{}` scene is already unloaded, skipping\n", stage_name);
      continue;
    }
    Entity other = 0;
    for (Entity s : wc.stage_order) {
      vn::Array<Entity>* theirs = vn::hash::get(wc.stages, s, (vn::Array<Entity>*)nullptr);
      if (theirs && vn::array::index_of(*theirs, r) >= 0) {
        other = s;
        break;
      }
    }
    if (other) {
      spdlog::info("vorn / world / stage / `{}` scene `{}` is still held by `{}`, skipping\n", stage_name, entity::name_string(r),
                   entity::name_string(other));
      continue;
    }
    entity::destroy(r);
  }
  VN_DELETE(wd._allocator, held);
}

}  // namespace stage

// --- prototype instances ------------------------------------------------------------------

namespace prototype {

Entity create(World world, Prototype p) {
  WorldData* wd = vorn::world::get_data(world);
  PrototypeRecord* rec = prototype_record(p);
  if (!wd || !rec) {
    spdlog::error("vorn / world / prototype / create of `{}` in world `{}`: not a live prototype or world, ignored\n", p, world);
    return 0;
  }
  Entity r = make_context(*wd, rec->load, EntityContextType::prototype, rec->asset, 0, rec->asset, core::uuid_random(), rec->uuid, 0);
  if (!r) return 0;
  vn::hash::remove(contexts_of(*wd).context_roots, r);
  settle_instance(*wd, r);
  return r;
}

Entity create_into(World world, Prototype p, Entity into, ID32 name, const UUID& instance, ID32 folder) {
  WorldData* wd = vorn::world::get_data(world);
  PrototypeRecord* rec = prototype_record(p);
  EntityContext* target = wd ? find_context(*wd, into) : nullptr;
  if (!rec || !target || target->type == EntityContextType::none || entity::get_world(into) != world) {
    spdlog::error("vorn / world / prototype / create of `{}` into `{}`: not a live prototype or not a context root of the world (into), ignored\n",
                  p, into);
    return 0;
  }
  ID32 joined = folder_join(entity::get_folder(into), folder);
  Entity r = make_context(*wd, rec->load, EntityContextType::prototype, rec->asset, joined, name, instance, rec->uuid, 1);
  if (!r) return 0;
  entity::set_folder(r, joined);
  // make_context may have made the world's context records; the target record stays put.
  if (!join_context(*wd, *target, r)) return r;
  settle_instance(*wd, r);
  return r;
}

Entity create_detached(World world, Prototype p, Entity into, ID32 name, ID32 folder) {
  WorldData* wd = vorn::world::get_data(world);
  PrototypeRecord* rec = prototype_record(p);
  EntityContext* target = wd ? find_context(*wd, into) : nullptr;
  if (!rec || !target || target->type == EntityContextType::none || entity::get_world(into) != world) {
    spdlog::error("vorn / world / prototype / detached create of `{}` into `{}`: not a live prototype or not a context root of the world (into), ignored\n",
                  p, into);
    return 0;
  }
  ID32 joined = folder_join(entity::get_folder(into), folder);
  vn::Array<Entity> made(wd->_allocator);
  Entity r = make_context(*wd, rec->load, EntityContextType::none, rec->asset, joined, name, UUID{0, 0}, rec->uuid, 0, &made);
  if (!r) return 0;
  entity::set_folder(r, joined);
  join_detached(*wd, *target, r, made);
  vn::Array<ID32> types(wd->_allocator);
  attached_types(*wd, r, types);
  for (ID32 t : types) {
    emit_created_instance(*wd, t, modifier::get_blocks(world, t).data, r);
    if (!get_data(world)) return r;
    if (EntityContext* again = find_context(*wd, into)) {
      vn::array::push(again->created_entities, r);
      vn::array::push(again->created_modifiers, t);
    }
  }
  finish_instance(world, r);
  return r;
}

}  // namespace prototype

}  // namespace vorn::world
