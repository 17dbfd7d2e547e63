#pragma once

// Contexts: instancing a loaded scene or prototype (an EntityLoad) into a world as live
// entities, the context record that remembers what came from the load and under which UUID
// path each entity can be addressed, the world's own context, address resolution, and the
// queries scripts and systems make on contexts. Main thread only.
//
// An address is a path of UUIDs read from the outside in: [instance UUID of a nested
// prototype, ..., the entity's UUID inside its file]. A context keys every addressable entity
// by the hash of its path folded over the context's instance UUID (`address_key`).

#include <functional>

#include "core/runtime/core/vn/array.h"
#include "core/runtime/core/vn/hash.h"
#include "core/runtime/core/vorn.id.h"
#include "core/runtime/blocks/vorn.blocks.h"
#include "core/runtime/world/vorn.world.h"

namespace vorn::world {

namespace entity {
enum class EntityContextType : u32 { none = 0, scene = 1, prototype = 2 };
// "scene", "prototype", and "none" for any other value.
const char* context_type_name(EntityContextType type);
}  // namespace entity
using entity::EntityContextType;

// Longest override path a file may hold, and the longest address a context records.
constexpr i32 kMaxOverridePath = 32;
constexpr i32 kMaxAddressPath = blocks::kMaxAddressDepth;
// Deepest prototype nesting: a record at nesting level d has a path of d + 2 elements.
constexpr i32 kMaxNesting = kMaxAddressPath - 2;

struct EntityLoadPrototype {
  ID32 asset;   // asset id of the prototype
  ID32 name;    // name of the instance's root, 0 for none
  ID32 folder;  // 0 for none
  UUID instance;
};

struct EntityLoadOverride {
  ID32 label;  // shown in the failure message only
  i32 count;   // path elements used, at most kMaxOverridePath
  UUID path[kMaxOverridePath];
};

// The parsed body of one scene or prototype file. The first four arrays hold one entry per
// entity in file order (the first entity is the root); each row of a modifier block carries
// the 1-based index of its entity as its caller handle, each row of an override data block
// the 1-based index of its override. Default-source blocks are made by the first instancing.
struct EntityLoad {
  vn::Array<ID32> names;
  vn::Array<i32> visible;
  vn::Array<ID32> folders;
  vn::Array<UUID> uuids;
  vn::Array<ID32> modifier_types;
  vn::Array<blocks::BlockStruct> modifier_blocks;
  vn::Array<EntityLoadPrototype> prototypes;
  vn::Array<EntityLoadOverride> overrides;
  vn::Array<ID32> data_types;
  vn::Array<u8*> data;       // blocks binary form, 8-byte aligned, owned by the load
  vn::Array<u64> data_sizes;  // length of each data entry
  vn::Array<ID32> default_types;
  vn::Array<blocks::BlockStruct> default_blocks;
  vn::Allocator* allocator;

  explicit EntityLoad(vn::Allocator* a)
      : names(a), visible(a), folders(a), uuids(a), modifier_types(a), modifier_blocks(a), prototypes(a), overrides(a),
        data_types(a), data(a), data_sizes(a), default_types(a), default_blocks(a), allocator(a) {}
  EntityLoad(const EntityLoad&) = delete;
  EntityLoad& operator=(const EntityLoad&) = delete;
};

// Empties the load: its blocks go through `destroy_block`, its data bytes back to its allocator.
void clear_load(EntityLoad& load, const std::function<void(blocks::BlockStruct)>& destroy_block);

// One addressable entity of a context; its path (depth UUIDs, path[0] the context's own
// instance UUID) lies in the context's path pool at `at`.
struct AddressedEntity {
  Entity entity;
  i32 depth;
  u32 at;
};

// Opaque bytes a script attached to an entity of a context, keyed by tag and by the entity's
// address inside the context (vorn.world.scene.data.h).
struct SceneDataBlob {
  u8* data = nullptr;
  u64 length = 0;
  ID32 tag = 0;
  ID32 key = 0;
  bool owned = false;      // freed through the world's allocator with the blob
  blocks::Address address = 0;  // the path inside the context; 0 for the root's empty path
};

struct EntityContext {
  Entity root = 0;
  Entity parent = 0;  // root of the enclosing context, 0 at top level
  ID32 id = 0;        // asset id of the scene or prototype
  EntityContextType type = EntityContextType::none;
  UUID instance_uuid = {};
  UUID data_uuid = {};
  vn::Array<Entity> all;  // every entity of the context and of its nested contexts, root first
  vn::Hash<u32> all_index;  // entity -> position in all
  vn::Array<Entity> direct;  // the load's entities after the root, then nested roots
  vn::Hash<u32> direct_set;  // entity -> position in direct
  vn::Hash<AddressedEntity> by_ref;  // key of the combined path -> record
  vn::Hash<u64> ref_of;            // entity -> key
  vn::Array<UUID> paths;           // the records' paths
  // One pair per created modifier instance, paired by index.
  vn::Array<Entity> created_entities;
  vn::Array<ID32> created_modifiers;
  bool tearing_down = false;
  vn::Hash<SceneDataBlob> blobs;  // blob key -> blob

  explicit EntityContext(vn::Allocator* a)
      : all(a), all_index(a), direct(a), direct_set(a), by_ref(a), ref_of(a), paths(a), created_entities(a), created_modifiers(a),
        blobs(a) {}
};

// The path of a record.
inline const UUID* record_path(const EntityContext& c, const AddressedEntity& r) { return c.paths.items + r.at; }

// What contexts ask of systems that are not part of the world core: the transform system
// (automatic links, stage parenting) and the render set (visibility). Unset members are
// skipped; the systems install them when they start.
struct ContextHooks {
  // The entity carries a transform.
  std::function<bool(Entity)> has_transform;
  // The entity's transform holds a link with a non-empty address.
  std::function<bool(Entity)> has_address_link;
  // Queues a pending link of the child to the entity that `target` addresses relative to it;
  // the link owns the address.
  std::function<void(Entity child, blocks::Address target)> queue_address_link;
  // The entity's transform has a parent.
  std::function<bool(Entity)> has_parent;
  // Links the child's transform under the parent's, keeping its world placement.
  std::function<void(Entity child, Entity parent)> link_under;
  // Sets the render state "visible" under the key "default".
  std::function<void(World, Entity, bool)> set_visible;
};
void set_context_hooks(ContextHooks hooks);
const ContextHooks& context_hooks();

// --- instancing --------------------------------------------------------------------------

// Instances the load into the world and returns its root (the first created entity), 0 when
// the load has no entities. With type none only entities and modifier rows are made. `made`,
// when given, receives the load's own entities in file order.
Entity make_context(WorldData& world, EntityLoad& load, EntityContextType type, ID32 id, ID32 folder, ID32 name,
                    const UUID& instance, const UUID& data, int depth, vn::Array<Entity>* made = nullptr);
// Runs the pre hooks of everything the context of `root` created, one batch per type in type
// order; nothing when `root` holds no context.
void emit_created(WorldData& world, Entity root);
// `a`'s text, then "/" and `b`'s text when both are known; `b` when `a` is 0 or unknown.
ID32 folder_join(ID32 a, ID32 b);
// The context whose root is `root`, null when none.
EntityContext* find_context(WorldData& world, Entity root);
// The world context (type none, instance UUID the world's UUID).
EntityContext* world_context(WorldData& world);

// --- addresses ---------------------------------------------------------------------------

// The key of a path folded over `start`. Each half of each UUID goes through the mixer: a
// plain fold lets the keys of entities whose UUIDs differ in a few low bits (files number
// them in order) collide for some instance UUIDs, and a collision loses a record.
inline u64 address_key(const UUID& start, const UUID* path, u64 count) {
  u64 h = core::hash_64_mix(core::hash_64_mix(start.hi) ^ start.lo);
  for (u64 i = 0; i < count; ++i) h = core::hash_64_mix(core::hash_64_mix(h ^ path[i].hi) ^ path[i].lo);
  return h;
}
Entity resolve_in_context(const EntityContext& context, const vn::Array<UUID>& address);
// Registers every record of the context of `root` in the world context, with the file UUID
// in place of the instance UUID.
void add_to_world_context(WorldData& world, Entity root);
// Appends the roots of loaded scenes, in load order.
void get_scene_roots(World world, vn::Array<Entity>& out);

namespace entity {

Entity get_addressed_in(Entity root, const vn::Array<UUID>& address);
// Nearest enclosing context outward, then the world context, then (for one element) the
// entities' own UUIDs in the same world.
Entity get_addressed(Entity relative_to, const vn::Array<UUID>& address);
// Only the enclosing contexts.
Entity get_addressed_context(Entity relative_to, const vn::Array<UUID>& address);
// A link field's target: `linked` while it is valid, else what the address (a block-store
// address of UUIDs) finds from relative_to as get_addressed does; 0 for an empty address.
Entity resolve_link(u32 address, Entity linked, Entity relative_to);
// The same for a link field's value: its live part (a tagged entity, the handle in the low 32
// bits) is the linked entity.
Entity resolve_link(const blocks::BlockLink& link, Entity relative_to);
// Moves an entity into the context of `root` (with the entity's own UUID, or `uuid`).
void init_into_context(Entity e, Entity root);
void init_into_context(Entity e, Entity root, const UUID& uuid);

Entity get_context(Entity e);
ID32 get_context_id(Entity root);
EntityContextType get_context_type(Entity root);
UUID get_context_instance_uuid(Entity root);
UUID get_context_data_uuid(Entity root);
Entity get_context_origin(Entity e);
bool get_context_is_direct(Entity root, Entity e);
void list_context_all(Entity root, vn::Array<Entity>& out);
void list_context_direct(Entity root, vn::Array<Entity>& out);
// An owner set (tag set) of two sets, the types and (tag entity) the entities, paired by
// index, by type in type order and newest pair first within a type; 0 without a context.
u32 list_context_modifiers_created(Entity root);
void get_context_address(Entity e, Entity root, vn::Array<UUID>& out);
void get_origin_address(Entity e, vn::Array<UUID>& out);
void get_relative_address(Entity a, Entity b, vn::Array<UUID>& out);
// The entity whose own UUID it is, 0 when none.
Entity get(const UUID& uuid);
// The first (every) entity of the context's all list with that name.
Entity get_named_in(Entity root, ID32 name);
void get_named_all_in(Entity root, ID32 name, vn::Array<Entity>& out);

}  // namespace entity

}  // namespace vorn::world
