// Script bindings of the classes Modifier ("vorn: world/modifier"), Stage and Scene
// ("vorn: world/scene") and Prototype ("vorn: world/prototype"): modifier bookkeeping and
// errors, stages, scene instancing and scene data, prototype instances. Scenes and prototypes
// are plain runtime asset handles; worlds and entities are tagged as in every world binding.

#include "core/runtime/core/vn/memory.h"
#include "core/runtime/core/vorn.id.h"
#include "core/runtime/script/vorn.script.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/world/vorn.world.bind.h"
#include "core/runtime/world/vorn.world.modifier.h"
#include "core/runtime/world/vorn.world.scene.data.h"
#include "core/runtime/world/vorn.world.scene.h"

namespace vorn::world::bind {

namespace {

using core::Tag;


// A plain handle (asset handle, block): a number's low 32 bits, 0 for anything else.
u32 sb_plain(WrenVM* vm, int slot) {
  u64 v = slot_tagged(vm, slot);
  return v > 0xffffffffull ? 0 : (u32)v;
}

bool sb_world_nonzero(WrenVM* vm, World* w) {
  if (!slot_world(vm, 1, w)) return false;
  if (*w) return true;
  fail(vm, "world `%u` is an invalid world?!", 0u);
  return false;
}

void sb_entity_or_null(WrenVM* vm, Entity e) {
  if (e)
    write_tagged(vm, 0, e, Tag::entity);
  else
    wrenSetSlotNull(vm, 0);
}

void sb_bytes_or_null(WrenVM* vm, const u8* bytes, u64 length) {
  if (bytes && length)
    wrenSetSlotBytes(vm, 0, (const char*)bytes, (size_t)length);
  else
    wrenSetSlotNull(vm, 0);
}

// --- Modifier --------------------------------------------------------------------------------

void mb_get_attached(WrenVM* vm) {
  Entity e = 0;
  if (!check_entity_arg(vm, 1, "entity", &e)) return;
  vn::Array<ID32> types(vn::default_allocator());
  modifier_get_attached(e, types);
  write_set(vm, types.items, types.count, Tag::invalid);
}

void mb_get_modifier_id(WrenVM* vm) {
  World w = 0;
  if (!slot_world(vm, 1, &w)) return;
  ID32 type = valid(w) ? get_modifier_id(w, (vorn::blocks::BlockStruct)sb_plain(vm, 2)) : 0;
  const char* text = type && strings::initialized() ? strings::find(type) : nullptr;
  if (text)
    wrenSetSlotString(vm, 0, text);
  else
    wrenSetSlotNull(vm, 0);
}

void mb_create(WrenVM* vm) {
  ID32 type = 0;
  Entity e = 0;
  if (read_name(vm, 1, "modifier", &type) && check_entity_arg(vm, 2, "entity", &e)) modifier_create(type, e);
}

void mb_take_created(WrenVM* vm) { write_tagged(vm, 0, modifier_take_created(), Tag::set); }

void mb_destroy(WrenVM* vm) {
  ID32 type = 0;
  Entity e = 0;
  if (read_name(vm, 1, "modifier", &type) && check_entity_arg(vm, 2, "entity", &e)) modifier_destroy(type, e);
}

void mb_has(WrenVM* vm) {
  ID32 type = 0;
  Entity e = 0;
  bool pending = false;
  if (!read_name(vm, 1, "modifier", &type) || !slot_entity(vm, 2, &e) || !script::read_bool(vm, 3, "pending", &pending)) return;
  wrenSetSlotBool(vm, 0, e && entity::valid(e) && modifier_has(type, e, pending));
}

void mb_has_attached(WrenVM* vm) {
  ID32 type = 0;
  Entity e = 0;
  if (!read_name(vm, 1, "modifier", &type) || !slot_entity(vm, 2, &e)) return;
  wrenSetSlotBool(vm, 0, e && entity::valid(e) && modifier_has_attached(type, e));
}

void mb_set_error(WrenVM* vm) {
  World w = 0;
  ID32 type = 0, key = 0;
  bool on = false;
  if (sb_world_nonzero(vm, &w) && read_name(vm, 2, "modifier", &type) && read_name(vm, 3, "error", &key) && script::read_bool(vm, 4, "on", &on))
    modifier_set_error(w, type, key, on);
}

void mb_reload(WrenVM* vm) {
  World w = 0;
  ID32 type = 0;
  if (sb_world_nonzero(vm, &w) && read_name(vm, 2, "modifier", &type)) modifier_reload(w, type);
}

void mb_has_error_named(WrenVM* vm) {
  World w = 0;
  ID32 type = 0, key = 0;
  if (sb_world_nonzero(vm, &w) && read_name(vm, 2, "modifier", &type) && read_name(vm, 3, "error", &key))
    wrenSetSlotBool(vm, 0, modifier_has_error(w, type, key));
}

void mb_has_error(WrenVM* vm) {
  World w = 0;
  ID32 type = 0;
  if (sb_world_nonzero(vm, &w) && read_name(vm, 2, "modifier", &type)) wrenSetSlotBool(vm, 0, modifier_has_error(w, type));
}

// --- Stage -----------------------------------------------------------------------------------

void stb_create(WrenVM* vm) {
  World w = 0;
  if (!slot_world(vm, 1, &w)) return;
  // The stage asset by its text (interned) or by its id.
  ID32 stage_id = wrenGetSlotType(vm, 2) == WREN_TYPE_STRING ? strings::add(wrenGetSlotString(vm, 2)) : (ID32)sb_plain(vm, 2);
  sb_entity_or_null(vm, valid(w) ? stage::create(w, stage_id) : 0);
}

void stb_has(WrenVM* vm) {
  Entity e = 0;
  if (slot_entity(vm, 1, &e)) wrenSetSlotBool(vm, 0, e && entity::valid(e) && stage::has(e));
}

void stb_list(WrenVM* vm) {
  Entity e = 0;
  if (!slot_entity(vm, 1, &e)) return;
  vn::Array<Entity> roots(vn::default_allocator()), live(vn::default_allocator());
  if (e && entity::valid(e)) stage::list(e, roots);
  for (Entity r : roots)
    if (entity::valid(r)) vn::array::push(live, r);
  write_entity_list(vm, live.items, live.count);
}

void stb_take_loaded(WrenVM* vm) {
  World w = 0;
  if (!slot_world(vm, 1, &w)) return;
  vn::Array<Entity> roots(vn::default_allocator()), live(vn::default_allocator());
  stage::take_loaded(w, roots);
  for (Entity r : roots)
    if (entity::valid(r)) vn::array::push(live, r);
  write_entity_list(vm, live.items, live.count);
}

// --- Scene -----------------------------------------------------------------------------------

void scb_create(WrenVM* vm) {
  World w = 0;
  if (!slot_world(vm, 1, &w)) return;
  Scene s = sb_plain(vm, 2);
  if (!s) {
    script::abort_fiber(vm, "invalid scene passed to Scene.create!");
    return;
  }
  sb_entity_or_null(vm, scene::load(w, s));
}

void scb_loaded(WrenVM* vm) {
  World w = 0;
  if (slot_world(vm, 1, &w)) wrenSetSlotBool(vm, 0, scene::loaded(w, sb_plain(vm, 2)));
}

void scb_root(WrenVM* vm) {
  World w = 0;
  if (!slot_world(vm, 1, &w)) return;
  Scene s = sb_plain(vm, 2);
  Entity root = s ? scene::root(w, s) : 0;
  sb_entity_or_null(vm, root && entity::valid(root) ? root : 0);
}

void scb_set_data(WrenVM* vm) {
  Entity root = 0, e = 0;
  ID32 tag = 0, type = 0;
  const char* bytes = nullptr;
  int length = 0;
  if (!slot_entity(vm, 1, &root) || !slot_entity(vm, 2, &e) || !read_name(vm, 3, "tag", &tag) ||
      !script::read_string(vm, 4, "bytes", &bytes, &length) || !read_name(vm, 5, "type", &type))
    return;
  scene::set_data(root, e, tag, bytes, (u64)length, type);
}

void scb_remove_data(WrenVM* vm) {
  Entity root = 0, e = 0;
  ID32 tag = 0;
  if (slot_entity(vm, 1, &root) && slot_entity(vm, 2, &e) && read_name(vm, 3, "tag", &tag)) scene::remove_data(root, e, tag);
}

void scb_get_data(WrenVM* vm) {
  Entity root = 0, e = 0;
  ID32 tag = 0;
  if (!slot_entity(vm, 1, &root) || !slot_entity(vm, 2, &e) || !read_name(vm, 3, "tag", &tag)) return;
  u64 length = 0;
  const u8* bytes = scene::get_data(root, e, tag, &length);
  sb_bytes_or_null(vm, bytes, length);
}

void scb_get_data_serialized(WrenVM* vm) {
  Entity root = 0;
  ID32 tag = 0;
  if (!slot_entity(vm, 1, &root) || !read_name(vm, 2, "tag", &tag)) return;
  vn::Array<u8> out(vn::default_allocator());
  if (scene::get_data_serialized(root, tag, out))
    sb_bytes_or_null(vm, out.items, out.count);
  else
    wrenSetSlotNull(vm, 0);
}

void scb_get_data_tags(WrenVM* vm) {
  Entity root = 0;
  if (!slot_entity(vm, 1, &root)) return;
  vn::Array<ID32> tags(vn::default_allocator());
  scene::get_data_tags(root, tags);
  wrenEnsureSlots(vm, 2);
  wrenSetSlotNewList(vm, 0);
  for (ID32 t : tags) {
    wrenSetSlotString(vm, 1, id_text(t));
    wrenInsertInList(vm, 0, -1, 1);
  }
}

void scb_serialize_data_to_file(WrenVM* vm) {
  Entity root = 0;
  ID32 tag = 0;
  const char* path = nullptr;
  if (slot_entity(vm, 1, &root) && read_name(vm, 2, "tag", &tag) && script::read_string(vm, 3, "path", &path))
    wrenSetSlotBool(vm, 0, scene::serialize_data_to_file(root, tag, path));
}

// Outside bytes: the region reader checks them whole and stores nothing it refuses.
void scb_load_serialized_data(WrenVM* vm) {
  Entity root = 0;
  const char* bytes = nullptr;
  int length = 0;
  if (slot_entity(vm, 1, &root) && script::read_string(vm, 2, "bytes", &bytes, &length))
    scene::load_serialized_data(root, bytes, (u64)length);
}

// --- Prototype -------------------------------------------------------------------------------

bool pb_prototype(WrenVM* vm, Prototype* out) {
  *out = sb_plain(vm, 2);
  if (*out) return true;
  script::abort_fiber(vm, "invalid prototype passed to Prototype.create!");
  return false;
}

// A folder argument: an interned text, or 0 for anything that is not a string.
ID32 pb_folder(WrenVM* vm, int slot) { return wrenGetSlotType(vm, slot) == WREN_TYPE_STRING ? strings::add(wrenGetSlotString(vm, slot)) : 0; }

void pb_create(WrenVM* vm) {
  World w = 0;
  Prototype p = 0;
  if (slot_world(vm, 1, &w) && pb_prototype(vm, &p)) write_tagged(vm, 0, prototype::create(w, p), Tag::entity);
}

void pb_create_into(WrenVM* vm) {
  World w = 0;
  Entity into = 0;
  ID32 name = 0;
  const char* uuid = nullptr;
  Prototype p = 0;
  if (!slot_world(vm, 1, &w) || !check_entity_arg(vm, 3, "entity", &into) || !read_name(vm, 4, "name", &name) ||
      !script::read_string(vm, 5, "uuid", &uuid) || !pb_prototype(vm, &p))
    return;
  write_tagged(vm, 0, prototype::create_into(w, p, into, name, core::uuid_parse(uuid), pb_folder(vm, 6)), Tag::entity);
}

void pb_create_detached(WrenVM* vm) {
  World w = 0;
  Entity into = 0;
  ID32 name = 0;
  Prototype p = 0;
  if (!slot_world(vm, 1, &w) || !check_entity_arg(vm, 3, "entity", &into) || !read_name(vm, 4, "name", &name) || !pb_prototype(vm, &p))
    return;
  write_tagged(vm, 0, prototype::create_detached(w, p, into, name, pb_folder(vm, 5)), Tag::entity);
}

constexpr const char* kModifierModule = "vorn: world/modifier";
constexpr const char* kSceneModule = "vorn: world/scene";
constexpr const char* kPrototypeModule = "vorn: world/prototype";

const Binding kSceneRows[] = {
    {kModifierModule, "Modifier", "get_attached(_)", mb_get_attached},
    {kModifierModule, "Modifier", "get_modifier_id(_,_)", mb_get_modifier_id},
    {kModifierModule, "Modifier", "create_(_,_)", mb_create},
    {kModifierModule, "Modifier", "take_created()", mb_take_created},
    {kModifierModule, "Modifier", "destroy_(_,_)", mb_destroy},
    {kModifierModule, "Modifier", "has(_,_,_)", mb_has},
    {kModifierModule, "Modifier", "has_attached(_,_)", mb_has_attached},
    {kModifierModule, "Modifier", "set_error(_,_,_,_)", mb_set_error},
    {kModifierModule, "Modifier", "reload(_,_)", mb_reload},
    {kModifierModule, "Modifier", "has_error(_,_,_)", mb_has_error_named},
    {kModifierModule, "Modifier", "has_error(_,_)", mb_has_error},
    {kSceneModule, "Stage", "create_(_,_)", stb_create},
    {kSceneModule, "Stage", "has(_)", stb_has},
    {kSceneModule, "Stage", "list(_)", stb_list},
    {kSceneModule, "Stage", "take_loaded_(_)", stb_take_loaded},
    {kSceneModule, "Scene", "create_(_,_)", scb_create},
    {kSceneModule, "Scene", "loaded(_,_)", scb_loaded},
    {kSceneModule, "Scene", "root(_,_)", scb_root},
    {kSceneModule, "Scene", "set_data(_,_,_,_,_)", scb_set_data},
    {kSceneModule, "Scene", "remove_data(_,_,_)", scb_remove_data},
    {kSceneModule, "Scene", "get_data(_,_,_)", scb_get_data},
    {kSceneModule, "Scene", "get_data_serialized(_,_)", scb_get_data_serialized},
    {kSceneModule, "Scene", "get_data_tags(_)", scb_get_data_tags},
    {kSceneModule, "Scene", "serialize_data_to_file(_,_,_)", scb_serialize_data_to_file},
    {kSceneModule, "Scene", "load_serialized_data(_,_)", scb_load_serialized_data},
    {kPrototypeModule, "Prototype", "create_(_,_)", pb_create},
    {kPrototypeModule, "Prototype", "create_(_,_,_,_,_,_)", pb_create_into},
    {kPrototypeModule, "Prototype", "create_detached_(_,_,_,_,_)", pb_create_detached},
};

struct SceneRowsInstaller {
  SceneRowsInstaller() { add_bindings(kSceneRows, sizeof(kSceneRows) / sizeof(kSceneRows[0])); }
};
SceneRowsInstaller g_scene_rows;

}  // namespace

}  // namespace vorn::world::bind
