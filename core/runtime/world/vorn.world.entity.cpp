// Entities: the handle pool, creation, validity, the destroy request and the final
// teardown, names, folders, UUIDs, notes and asset ids.

#include <cstring>

#include <spdlog/spdlog.h>

#include "core/runtime/core/vn/memory.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/blocks/vorn.blocks.h"
#include "core/runtime/world/vorn.world.context.internal.h"

namespace vorn::world {

// --- pool -----------------------------------------------------------------------------------

namespace pool {

u64 key_of(const UUID& uuid) { return core::hash_64(&uuid, sizeof(UUID)); }

Entity allocate(EntityPool& p, const UUID& uuid) {
  u32 index;
  if (vn::queue::size(p.freed) > p.reuse_threshold) {
    index = vn::queue::pop(p.freed);
  } else if (p.high_water + 1 <= kIndexMask) {
    index = ++p.high_water;
    vn::array::push(p.generations, 1u);
    vn::array::push(p.slots, EntitySlot{});
  } else if (vn::queue::size(p.freed) > 0) {
    // Out of fresh indices: the oldest freed one comes back early rather than fail.
    index = vn::queue::pop(p.freed);
  } else {
    spdlog::error("vorn / world / entity pool is full ({} live entities)\n", kIndexMask);
    return 0;
  }
  Entity e = index | (p.generations.items[index] << kIndexBits);
  u64 key = key_of(uuid);
  p.slots.items[index] = EntitySlot{uuid, key, 0};
  vn::hash::set(p.key_entities, key, e);
  p.live += 1;
  return e;
}

void release(EntityPool& p, Entity e) {
  if (!live(p, e)) return;
  u32 index = index_of(e);
  p.generations.items[index] += 1;
  // A slot whose generation no longer fits the handle is retired for good.
  if (p.generations.items[index] < kGenerationLimit) vn::queue::push(p.freed, index);
  EntitySlot& s = p.slots.items[index];
  if (vn::hash::get(p.key_entities, s.uuid_key, (Entity)0) == e) vn::hash::remove(p.key_entities, s.uuid_key);
  s = EntitySlot{};
  p.live -= 1;
}

}  // namespace pool

// --- entity maps ------------------------------------------------------------------------------

bool EntityMap::set(Entity e, u32 value) {
  if (!e) return false;
  if (!value) {
    remove(e);
    return true;
  }
  const u32 i = pool::index_of(e);
  const u64 p = i >> kPageBits;
  if (p >= pages_.count) {
    const u64 had = pages_.count;
    vn::array::resize(pages_, p + 1);
    if (pages_.count != p + 1) return false;
    for (u64 k = had; k < pages_.count; ++k) pages_.items[k] = nullptr;
  }
  Slot*& page = pages_.items[p];
  if (!page) {
    page = (Slot*)VN_ALLOC_TAG(allocator_, sizeof(Slot) * kPageSlots, alignof(Slot), "entity_map");
    if (!page) return false;
    memset((void*)page, 0, sizeof(Slot) * kPageSlots);
  }
  Slot& s = page[i & (kPageSlots - 1)];
  // A slot of an older generation's entity is taken over.
  if (!s.key) count_ += 1;
  s = Slot{e, value};
  return true;
}

bool EntityMap::remove(Entity e) {
  Slot* s = const_cast<Slot*>(slot(e));
  if (!s || !e || s->key != e) return false;
  *s = Slot{};
  count_ -= 1;
  return true;
}

void EntityMap::clear() {
  for (Slot* page : pages_)
    if (page) allocator_->deallocate(page);
  vn::array::clear(pages_);
  count_ = 0;
}

// --- records ----------------------------------------------------------------------------------

WorldData* entity_world_data(Entity e) {
  Universe* u = universe();
  if (!u || !pool::live(u->_entity_pool, e)) return nullptr;
  EntitySlot* s = pool::slot(u->_entity_pool, e);
  return s ? get_data_live(s->world) : nullptr;
}

namespace {

char* copy_text(vn::Allocator* a, const char* text) {
  u64 n = strlen(text);
  char* copy = (char*)VN_ALLOC_TAG(a, n + 1, 1, "asset_id");
  memcpy(copy, text, n + 1);
  return copy;
}

void free_text(vn::Hash<char*>& texts, vn::Allocator* a, Entity e) {
  if (vn::hash::size(texts) == 0) return;
  if (char** t = vn::hash::get_ptr(texts, e)) {
    a->deallocate(*t);
    vn::hash::remove(texts, e);
  }
}

void store_text(vn::Hash<char*>& texts, vn::Allocator* a, Entity e, const char* text) {
  free_text(texts, a, e);
  if (text) vn::hash::set(texts, e, copy_text(a, text));
}

}  // namespace

// --- creation, validity, destruction ------------------------------------------------------

Entity create_entity(WorldData& wd, ID32 name, const UUID& uuid) {
  Universe* u = universe();
  Entity e = pool::allocate(u->_entity_pool, uuid);
  if (!e) return 0;
  pool::slot(u->_entity_pool, e)->world = wd._handle;
  vn::hash::set(wd._entities, e, name);
  if (name) wd._named.insert(name, e);
  vn::array::push(wd._created, e);
  vn::array::push(wd._created_changes, blocks::next_change_id());
  return e;
}

void destroy_entity(WorldData& wd, Entity e, vn::Array<Entity>* out) {
  Universe* u = universe();
  EntitySlot* slot = u ? pool::slot(u->_entity_pool, e) : nullptr;
  if (!slot || slot->world != wd._handle) return;
  if (wd._contexts) forget_context_entity(wd, e, out);
  if (out) vn::array::push(*out, e);
  u->_entity_notes.erase(e);
  if (vn::hash::size(wd._folders)) vn::hash::remove(wd._folders, e);
  free_text(wd._asset_ids, wd._allocator, e);
  free_text(wd._context_asset_ids, wd._allocator, e);
  systems_forget_entity(wd, e);
  ID32 name = vn::hash::get(wd._entities, e, (ID32)0);
  if (name) wd._named.remove(name, e);
  vn::hash::remove(wd._entities, e);
  if (vn::hash::size(wd._pending_destroy)) vn::hash::remove(wd._pending_destroy, e);
  if (vn::hash::size(wd._destroying)) vn::hash::remove(wd._destroying, e);
  pool::release(u->_entity_pool, e);
}

namespace entity {

Entity create(World world) { return create_with_uuid(world, 0, core::uuid_random()); }

Entity create_named(World world, ID32 name) { return create_with_uuid(world, name, core::uuid_random()); }

Entity create_with_uuid(World world, ID32 name, const UUID& uuid) {
  WorldData* wd = get_data(world);
  return wd ? create_entity(*wd, name, uuid) : 0;
}

bool valid_handle(Entity e) {
  Universe* u = universe();
  return u && pool::live(u->_entity_pool, e);
}

bool valid(Entity e) {
  WorldData* wd = entity_world_data(e);
  // An entity whose world is gone, or marked destroyed, is gone with it.
  return wd && !wd->_destroyed && !vn::hash::has(wd->_pending_destroy, e);
}

World get_world(Entity e) {
  Universe* u = universe();
  EntitySlot* s = u ? pool::slot(u->_entity_pool, e) : nullptr;
  return s ? s->world : 0;
}

void destroy(Entity e) {
  WorldData* wd = entity_world_data(e);
  if (!wd) {
    spdlog::warn("vorn / world / entity / destroy on `{}`, which is already destroyed or was never valid, ignored\n", e);
    return;
  }
  if (!vn::hash::has(wd->_pending_destroy, e)) vn::hash::set(wd->_pending_destroy, e, blocks::next_change_id());
}

// --- names ----------------------------------------------------------------------------------

ID32 get_name(Entity e) {
  WorldData* wd = entity_world_data(e);
  if (!wd || !valid(e)) return 0;
  return vn::hash::get(wd->_entities, e, (ID32)0);
}

const char* name_string(Entity e) {
  if (!valid(e)) return "<invalid>";
  ID32 name = get_name(e);
  if (!strings::initialized()) return "<unknown>";
  return strings::get(name);
}

void set_name(Entity e, ID32 name) {
  WorldData* wd = entity_world_data(e);
  if (!wd) return;
  ID32* current = vn::hash::get_ptr(wd->_entities, e);
  if (!current) return;
  if (*current) wd->_named.remove(*current, e);
  // A name of 0 keeps the entity in the world's table: destroy, clear and teardown find it there.
  *current = name;
  if (name) wd->_named.insert(name, e);
}

Entity get_named(World world, ID32 name) {
  WorldData* wd = get_data(world);
  if (!wd || !name) return 0;
  u32 n = wd->_named.first(name);
  return n == MultiMap<Entity>::kEnd ? 0 : wd->_named.value(n);
}

void get_named_all(World world, ID32 name, vn::Array<Entity>& out) {
  WorldData* wd = get_data(world);
  if (!wd || !name) return;
  for (u32 n = wd->_named.first(name); n != MultiMap<Entity>::kEnd; n = wd->_named.next(n))
    vn::array::push(out, wd->_named.value(n));
}

// --- folders and UUIDs ----------------------------------------------------------------------

void set_folder(Entity e, ID32 folder) {
  WorldData* wd = entity_world_data(e);
  if (!wd) return;
  if (folder)
    vn::hash::set(wd->_folders, e, folder);
  else
    vn::hash::remove(wd->_folders, e);
}

ID32 get_folder(Entity e) {
  WorldData* wd = entity_world_data(e);
  return wd ? vn::hash::get(wd->_folders, e, (ID32)0) : 0;
}

void set_uuid(Entity e, const char* text) {
  Universe* u = universe();
  if (!entity_world_data(e)) return;
  UUID uuid = text ? core::uuid_parse(text) : UUID{0, 0};
  EntityPool& p = u->_entity_pool;
  EntitySlot* s = pool::slot(p, e);
  if (vn::hash::get(p.key_entities, s->uuid_key, (Entity)0) == e) vn::hash::remove(p.key_entities, s->uuid_key);
  s->uuid = uuid;
  s->uuid_key = pool::key_of(uuid);
  vn::hash::set(p.key_entities, s->uuid_key, e);
}

UUID get_uuid(Entity e) {
  Universe* u = universe();
  EntitySlot* s = u ? pool::slot(u->_entity_pool, e) : nullptr;
  return s ? s->uuid : UUID{0, 0};
}

u64 uuid_key(Entity e) { return pool::key_of(get_uuid(e)); }

// --- notes ----------------------------------------------------------------------------------

void note_add(Entity e, ID32 note) {
  Universe* u = universe();
  if (!entity_world_data(e) || u->_entity_notes.has(e, note)) return;
  u->_entity_notes.insert(e, note);
}

bool note_remove(Entity e, ID32 note) {
  Universe* u = universe();
  return u && u->_entity_notes.remove(e, note);
}

bool note_has(Entity e, ID32 note) {
  Universe* u = universe();
  return u && u->_entity_notes.has(e, note);
}

void notes(Entity e, vn::Array<ID32>& out) {
  Universe* u = universe();
  if (!u) return;
  for (u32 n = u->_entity_notes.first(e); n != MultiMap<ID32>::kEnd; n = u->_entity_notes.next(n))
    vn::array::push(out, u->_entity_notes.value(n));
}

// --- asset ids ------------------------------------------------------------------------------

void set_asset_id(Entity e, const char* text) {
  if (WorldData* wd = entity_world_data(e)) store_text(wd->_asset_ids, wd->_allocator, e, text);
}

const char* get_asset_id(Entity e) {
  WorldData* wd = entity_world_data(e);
  return wd ? vn::hash::get(wd->_asset_ids, e, (char*)nullptr) : nullptr;
}

void set_context_asset_id(Entity e, const char* text) {
  if (WorldData* wd = entity_world_data(e)) store_text(wd->_context_asset_ids, wd->_allocator, e, text);
}

const char* get_context_asset_id(Entity e) {
  WorldData* wd = entity_world_data(e);
  return wd ? vn::hash::get(wd->_context_asset_ids, e, (char*)nullptr) : nullptr;
}

}  // namespace entity

}  // namespace vorn::world
