// Script bindings of the class Entity, answered by class name in every world module: lifetime,
// names and UUIDs, contexts and addresses, folders, asset ids and notes. Methods that act on an
// entity check it first (live in the universe's pool, in a world); a failed check stops the
// fiber with its message and nothing else happens. Addresses are lists of UUID texts.

#include <cstring>

#include "core/runtime/core/vn/memory.h"
#include "core/runtime/core/vorn.id.h"
#include "core/runtime/script/vorn.script.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/world/vorn.world.bind.h"
#include "core/runtime/world/vorn.world.context.h"
#include "core/runtime/world/vorn.world.duplicate.h"

namespace vorn::world::bind {

namespace {

using core::Tag;

constexpr const char* kEbInvalid = "<invalid>";

bool eb_check(WrenVM* vm, Entity* e, World* w = nullptr) { return check_entity_arg(vm, 1, "entity", e, w); }

// A second entity argument: it must only be live in the pool.
bool eb_live(WrenVM* vm, int slot, Entity* out) {
  if (!slot_entity(vm, slot, out)) return false;
  if (entity::valid_handle(*out)) return true;
  fail(vm, "invalid or destroyed entity `%u` for arg `%s`!", *out, "entity");
  return false;
}

void eb_entity(WrenVM* vm, Entity e) { write_tagged(vm, 0, e, Tag::entity); }

// The entity, or null when there is none or it is no longer valid.
void eb_entity_or_null(WrenVM* vm, Entity e) {
  if (e && entity::valid(e))
    eb_entity(vm, e);
  else
    wrenSetSlotNull(vm, 0);
}

void eb_text_or_null(WrenVM* vm, const char* text) {
  if (text)
    wrenSetSlotString(vm, 0, text);
  else
    wrenSetSlotNull(vm, 0);
}

const char* eb_find(ID32 id) { return id && strings::initialized() ? strings::find(id) : nullptr; }

void eb_uuid(WrenVM* vm, int slot, const UUID& u) {
  char text[37];
  core::uuid_to_string(u, text);
  wrenSetSlotString(vm, slot, text);
}

void eb_uuid_list(WrenVM* vm, const vn::Array<UUID>& path) {
  wrenEnsureSlots(vm, 2);
  wrenSetSlotNewList(vm, 0);
  for (const UUID& u : path) {
    eb_uuid(vm, 1, u);
    wrenInsertInList(vm, 0, -1, 1);
  }
}

// An address: a list of at most kMaxAddressPath UUID texts, read into out.
bool eb_address(WrenVM* vm, int slot, vn::Array<UUID>& out) {
  if (wrenGetSlotType(vm, slot) != WREN_TYPE_LIST) {
    script::abort_fiber(vm, "an address must be a list of uuid strings");
    return false;
  }
  int count = wrenGetListCount(vm, slot);
  if (count > kMaxAddressPath) {
    fail(vm, "an address holds at most %d uuids, this one holds %d", kMaxAddressPath, count);
    return false;
  }
  int spare = wrenGetSlotCount(vm);
  wrenEnsureSlots(vm, spare + 1);
  for (int i = 0; i < count; ++i) {
    wrenGetListElement(vm, slot, i, spare);
    if (wrenGetSlotType(vm, spare) != WREN_TYPE_STRING) {
      script::abort_fiber(vm, "an address must be a list of uuid strings");
      return false;
    }
    const char* text = wrenGetSlotString(vm, spare);
    UUID u = core::uuid_parse(text);
    // A text that does not parse reads as the zero UUID; one half zero is a UUID like any other.
    if (u.hi == 0 && u.lo == 0) {
      fail(vm, "is this a valid uuid? `%s`", text);
      return false;
    }
    vn::array::push(out, u);
  }
  return true;
}

// A text or null: 0 for null, else interned.
bool eb_optional_id(WrenVM* vm, int slot, const char* role, ID32* out) {
  *out = 0;
  if (wrenGetSlotType(vm, slot) == WREN_TYPE_NULL) return true;
  const char* text = nullptr;
  if (!script::read_string(vm, slot, role, &text)) return false;
  *out = strings::add(text);
  return true;
}


bool eb_optional_text(WrenVM* vm, int slot, const char* role, const char** out) {
  *out = nullptr;
  if (wrenGetSlotType(vm, slot) == WREN_TYPE_NULL) return true;
  return script::read_string(vm, slot, role, out);
}

// --- lifetime and world ----------------------------------------------------------------------

void eb_create(WrenVM* vm) {
  World w = 0;
  if (!slot_world(vm, 1, &w)) return;
  if (!w) {
    fail(vm, "world `%u` is an invalid world?!", 0u);
    return;
  }
  eb_entity(vm, entity::create(w));
}

void eb_create_named(WrenVM* vm) {
  World w = 0;
  if (!slot_world(vm, 1, &w)) return;
  if (wrenGetSlotType(vm, 2) != WREN_TYPE_STRING) {
    script::abort_fiber(vm, "expected a String for the Entity name");
    return;
  }
  if (!w) {
    fail(vm, "world `%u` is an invalid world?!", 0u);
    return;
  }
  eb_entity(vm, entity::create_named(w, strings::add(wrenGetSlotString(vm, 2))));
}

void eb_destroy(WrenVM* vm) {
  Entity e = 0;
  if (eb_check(vm, &e)) entity::destroy(e);
}

void eb_duplicate(WrenVM* vm) {
  Entity e = 0;
  if (eb_check(vm, &e)) eb_entity(vm, entity::duplicate(e));
}

void eb_duplicate_into(WrenVM* vm) {
  Entity e = 0;
  World into = 0;
  if (eb_check(vm, &e) && slot_world(vm, 2, &into)) eb_entity(vm, entity::duplicate(e, into));
}

void eb_valid(WrenVM* vm) {
  Entity e = 0;
  if (slot_entity(vm, 1, &e)) wrenSetSlotBool(vm, 0, e && entity::valid(e));
}

void eb_valid_handle(WrenVM* vm) {
  Entity e = 0;
  if (slot_entity(vm, 1, &e)) wrenSetSlotBool(vm, 0, e && entity::valid_handle(e));
}

void eb_get_world(WrenVM* vm) {
  Entity e = 0;
  World w = 0;
  if (eb_check(vm, &e, &w)) write_tagged(vm, 0, w, Tag::world);
}

// --- identity and names ----------------------------------------------------------------------

void eb_get(WrenVM* vm) {
  if (wrenGetSlotType(vm, 1) != WREN_TYPE_STRING) {
    script::abort_fiber(vm, "expected a string for the uuid!");
    return;
  }
  const char* text = wrenGetSlotString(vm, 1);
  UUID u = core::uuid_parse(text);
  if (u.hi == 0 && u.lo == 0) {
    fail(vm, "is this a valid uuid? `%s`", text);
    return;
  }
  Entity e = entity::get(u);
  if (e)
    eb_entity(vm, e);
  else
    wrenSetSlotNull(vm, 0);
}

void eb_get_uuid(WrenVM* vm) {
  Entity e = 0;
  if (eb_check(vm, &e)) eb_uuid(vm, 0, entity::get_uuid(e));
}

void eb_set_uuid(WrenVM* vm) {
  Entity e = 0;
  const char* text = nullptr;
  if (eb_check(vm, &e) && script::read_string(vm, 2, "uuid", &text)) entity::set_uuid(e, text);
}

void eb_name(WrenVM* vm) {
  Entity e = slot_entity_quiet(vm, 1);
  if (!e || !entity::valid(e)) {
    wrenSetSlotString(vm, 0, kEbInvalid);
    return;
  }
  wrenSetSlotString(vm, 0, id_text(entity::get_name(e)));
}

void eb_get_name(WrenVM* vm) {
  Entity e = 0;
  if (!slot_entity(vm, 1, &e)) return;
  wrenSetSlotDouble(vm, 0, (double)(e && entity::valid(e) ? entity::get_name(e) : strings::add(kEbInvalid)));
}

void eb_set_name(WrenVM* vm) {
  Entity e = 0;
  ID32 name = 0;
  if (eb_check(vm, &e) && eb_optional_id(vm, 2, "name", &name)) entity::set_name(e, name);
}

void eb_get_named(WrenVM* vm) {
  World w = 0;
  ID32 name = 0;
  if (!slot_world(vm, 1, &w) || !read_name(vm, 2, "name", &name)) return;
  Entity e = entity::get_named(w, name);
  if (e)
    eb_entity(vm, e);
  else
    wrenSetSlotNull(vm, 0);
}

void eb_get_named_all(WrenVM* vm) {
  World w = 0;
  ID32 name = 0;
  if (!slot_world(vm, 1, &w) || !read_name(vm, 2, "name", &name)) return;
  vn::Array<Entity> found(vn::default_allocator());
  entity::get_named_all(w, name, found);
  write_entity_list(vm, found.items, found.count);
}

void eb_get_named_in(WrenVM* vm) {
  Entity root = 0;
  ID32 name = 0;
  if (eb_check(vm, &root) && read_name(vm, 2, "name", &name)) eb_entity_or_null(vm, entity::get_named_in(root, name));
}

void eb_get_named_all_in(WrenVM* vm) {
  Entity root = 0;
  ID32 name = 0;
  if (!eb_check(vm, &root) || !read_name(vm, 2, "name", &name)) return;
  vn::Array<Entity> found(vn::default_allocator()), live(vn::default_allocator());
  entity::get_named_all_in(root, name, found);
  for (Entity e : found)
    if (entity::valid(e)) vn::array::push(live, e);
  write_entity_list(vm, live.items, live.count);
}

// --- contexts --------------------------------------------------------------------------------

void eb_get_context(WrenVM* vm) {
  Entity e = 0;
  if (eb_check(vm, &e)) eb_entity(vm, entity::get_context(e));
}

void eb_get_context_id(WrenVM* vm) {
  Entity e = 0;
  if (eb_check(vm, &e)) eb_text_or_null(vm, eb_find(entity::get_context_id(e)));
}

void eb_get_context_type(WrenVM* vm) {
  Entity e = 0;
  if (eb_check(vm, &e)) wrenSetSlotDouble(vm, 0, (double)(u32)entity::get_context_type(e));
}

void eb_get_context_origin(WrenVM* vm) {
  Entity e = 0;
  if (eb_check(vm, &e)) eb_entity(vm, entity::get_context_origin(e));
}

template <UUID (*get)(Entity)>
void eb_context_uuid(WrenVM* vm) {
  Entity e = 0;
  if (!eb_check(vm, &e)) return;
  UUID u = get(e);
  // Null for the zero UUID (no context) only: one half zero is a UUID like any other.
  if (u.hi != 0 || u.lo != 0)
    eb_uuid(vm, 0, u);
  else
    wrenSetSlotNull(vm, 0);
}

void eb_get_context_is_direct(WrenVM* vm) {
  Entity root = 0, e = 0;
  if (check_entity_arg(vm, 1, "context", &root) && eb_live(vm, 2, &e)) wrenSetSlotBool(vm, 0, entity::get_context_is_direct(root, e));
}

template <void (*list)(Entity, vn::Array<Entity>&)>
void eb_list_context(WrenVM* vm) {
  Entity root = 0;
  if (!eb_check(vm, &root)) return;
  vn::Array<Entity> found(vn::default_allocator()), live(vn::default_allocator());
  list(root, found);
  for (Entity e : found)
    if (entity::valid_handle(e)) vn::array::push(live, e);
  write_set(vm, live.items, live.count, Tag::entity);
}

void eb_list_context_modifiers_created(WrenVM* vm) {
  Entity root = 0;
  if (eb_check(vm, &root)) write_tagged(vm, 0, entity::list_context_modifiers_created(root), Tag::set);
}

void eb_init_into_context(WrenVM* vm) {
  Entity e = 0, root = 0;
  if (eb_check(vm, &e) && eb_live(vm, 2, &root)) entity::init_into_context(e, root);
}

void eb_init_into_context_as(WrenVM* vm) {
  Entity e = 0, root = 0;
  const char* text = nullptr;
  if (eb_check(vm, &e) && eb_live(vm, 2, &root) && script::read_string(vm, 3, "uuid", &text))
    entity::init_into_context(e, root, core::uuid_parse(text));
}

// --- addresses -------------------------------------------------------------------------------

void eb_get_context_address(WrenVM* vm) {
  Entity e = 0, root = 0;
  World w = 0;
  if (!eb_check(vm, &e, &w) || !slot_entity(vm, 2, &root)) return;
  if (entity::get_world(root) != w) {
    script::abort_fiber(vm, "vorn / entity / context / expected context and entity to be in the same world?");
    return;
  }
  vn::Array<UUID> path(vn::default_allocator());
  entity::get_context_address(e, root, path);
  eb_uuid_list(vm, path);
}

void eb_get_origin_address(WrenVM* vm) {
  Entity e = 0;
  if (!eb_check(vm, &e)) return;
  vn::Array<UUID> path(vn::default_allocator());
  entity::get_origin_address(e, path);
  eb_uuid_list(vm, path);
}

void eb_get_relative_address(WrenVM* vm) {
  Entity a = 0, b = 0;
  World w = 0;
  if (!eb_check(vm, &a, &w) || !slot_entity(vm, 2, &b)) return;
  if (entity::get_world(b) != w) {
    script::abort_fiber(vm, "relative address requires the entities exist in the same world. Worlds don't match!");
    return;
  }
  vn::Array<UUID> path(vn::default_allocator());
  entity::get_relative_address(a, b, path);
  eb_uuid_list(vm, path);
}

template <Entity (*resolve)(Entity, const vn::Array<UUID>&)>
void eb_addressed(WrenVM* vm) {
  Entity e = 0;
  vn::Array<UUID> path(vn::default_allocator());
  if (eb_check(vm, &e) && eb_address(vm, 2, path)) eb_entity_or_null(vm, resolve(e, path));
}

// --- folders, asset ids, notes ---------------------------------------------------------------

void eb_get_folder(WrenVM* vm) {
  Entity e = 0;
  if (eb_check(vm, &e)) eb_text_or_null(vm, eb_find(entity::get_folder(e)));
}

void eb_set_folder(WrenVM* vm) {
  Entity e = 0;
  ID32 folder = 0;
  if (eb_check(vm, &e) && eb_optional_id(vm, 2, "folder", &folder)) entity::set_folder(e, folder);
}

template <const char* (*get)(Entity)>
void eb_get_text(WrenVM* vm) {
  Entity e = 0;
  if (eb_check(vm, &e)) eb_text_or_null(vm, get(e));
}

// Null clears the text (for the context asset id as well).
template <void (*set)(Entity, const char*)>
void eb_set_text(WrenVM* vm) {
  Entity e = 0;
  const char* text = nullptr;
  if (eb_check(vm, &e) && eb_optional_text(vm, 2, "text", &text)) set(e, text);
}

void eb_note_add(WrenVM* vm) {
  Entity e = 0;
  ID32 note = 0;
  if (eb_check(vm, &e) && read_name(vm, 2, "note", &note)) entity::note_add(e, note);
}

void eb_note_remove(WrenVM* vm) {
  Entity e = 0;
  ID32 note = 0;
  if (eb_check(vm, &e) && read_name(vm, 2, "note", &note)) entity::note_remove(e, note);
}

void eb_note_has(WrenVM* vm) {
  Entity e = 0;
  ID32 note = 0;
  if (eb_check(vm, &e) && read_name(vm, 2, "note", &note)) wrenSetSlotBool(vm, 0, entity::note_has(e, note));
}

void eb_notes(WrenVM* vm) {
  Entity e = 0;
  if (!eb_check(vm, &e)) return;
  vn::Array<ID32> notes(vn::default_allocator());
  entity::notes(e, notes);
  wrenEnsureSlots(vm, 2);
  wrenSetSlotNewList(vm, 0);
  for (ID32 n : notes) {
    wrenSetSlotString(vm, 1, id_text(n));
    wrenInsertInList(vm, 0, -1, 1);
  }
}

const Binding kEntityRows[] = {
    {nullptr, "Entity", "create(_)", eb_create},
    {nullptr, "Entity", "create(_,_)", eb_create_named},
    {nullptr, "Entity", "destroy(_)", eb_destroy},
    {nullptr, "Entity", "duplicate(_)", eb_duplicate},
    {nullptr, "Entity", "duplicate(_,_)", eb_duplicate_into},
    {nullptr, "Entity", "get(_)", eb_get},
    {nullptr, "Entity", "get_uuid(_)", eb_get_uuid},
    {nullptr, "Entity", "set_uuid(_,_)", eb_set_uuid},
    {nullptr, "Entity", "get_context_id(_)", eb_get_context_id},
    {nullptr, "Entity", "get_context_origin(_)", eb_get_context_origin},
    {nullptr, "Entity", "get_context_instance_uuid(_)", eb_context_uuid<entity::get_context_instance_uuid>},
    {nullptr, "Entity", "get_context_data_uuid(_)", eb_context_uuid<entity::get_context_data_uuid>},
    {nullptr, "Entity", "get_context_type(_)", eb_get_context_type},
    {nullptr, "Entity", "get_context(_)", eb_get_context},
    {nullptr, "Entity", "get_context_address(_,_)", eb_get_context_address},
    {nullptr, "Entity", "get_context_is_direct(_,_)", eb_get_context_is_direct},
    {nullptr, "Entity", "list_context_all(_)", eb_list_context<entity::list_context_all>},
    {nullptr, "Entity", "list_context_direct(_)", eb_list_context<entity::list_context_direct>},
    {nullptr, "Entity", "list_context_modifiers_created(_)", eb_list_context_modifiers_created},
    {nullptr, "Entity", "get_origin_address(_)", eb_get_origin_address},
    {nullptr, "Entity", "init_into_context(_,_)", eb_init_into_context},
    {nullptr, "Entity", "init_into_context(_,_,_)", eb_init_into_context_as},
    {nullptr, "Entity", "get_folder(_)", eb_get_folder},
    {nullptr, "Entity", "set_folder(_,_)", eb_set_folder},
    {nullptr, "Entity", "get_asset_id(_)", eb_get_text<entity::get_asset_id>},
    {nullptr, "Entity", "set_asset_id(_,_)", eb_set_text<entity::set_asset_id>},
    {nullptr, "Entity", "get_context_asset_id(_)", eb_get_text<entity::get_context_asset_id>},
    {nullptr, "Entity", "set_context_asset_id(_,_)", eb_set_text<entity::set_context_asset_id>},
    {nullptr, "Entity", "name(_)", eb_name},
    {nullptr, "Entity", "get_name(_)", eb_get_name},
    {nullptr, "Entity", "set_name(_,_)", eb_set_name},
    {nullptr, "Entity", "get_named_in(_,_)", eb_get_named_in},
    {nullptr, "Entity", "get_named_all_in(_,_)", eb_get_named_all_in},
    {nullptr, "Entity", "get_named(_,_)", eb_get_named},
    {nullptr, "Entity", "get_named_all(_,_)", eb_get_named_all},
    {nullptr, "Entity", "get_world(_)", eb_get_world},
    {nullptr, "Entity", "valid(_)", eb_valid},
    {nullptr, "Entity", "valid_handle(_)", eb_valid_handle},
    {nullptr, "Entity", "get_addressed_in(_,_)", eb_addressed<entity::get_addressed_in>},
    {nullptr, "Entity", "get_addressed(_,_)", eb_addressed<entity::get_addressed>},
    {nullptr, "Entity", "get_relative_address(_,_)", eb_get_relative_address},
    {nullptr, "Entity", "get_addressed_context(_,_)", eb_addressed<entity::get_addressed_context>},
    {nullptr, "Entity", "note_add(_,_)", eb_note_add},
    {nullptr, "Entity", "note_remove(_,_)", eb_note_remove},
    {nullptr, "Entity", "note_has(_,_)", eb_note_has},
    {nullptr, "Entity", "notes(_)", eb_notes},
};

struct EntityRowsInstaller {
  EntityRowsInstaller() { add_bindings(kEntityRows, sizeof(kEntityRows) / sizeof(kEntityRows[0])); }
};
EntityRowsInstaller g_entity_rows;

}  // namespace

}  // namespace vorn::world::bind
