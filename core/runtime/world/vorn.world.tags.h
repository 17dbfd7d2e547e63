#pragma once

// The tags modifier: each entity carries a set of tag ids, and each world keeps the reverse
// index from a tag to the entities carrying it, so that listing a tag's entities is one map
// lookup. The tags start as the block's "tags" list; an edit of that list replaces them.
// Operations whose entity has no tag list do nothing and answer false or leave outputs alone,
// so both maps stay consistent. Main thread only.

#include "core/runtime/core/vn/array.h"
#include "core/runtime/core/vn/hash.h"
#include "core/runtime/world/vorn.world.modifier.h"

namespace vorn::world {
struct WorldData;
}

namespace vorn::world::tags {

constexpr const char* kModifierName = "vorn: system/tags.modifier";
constexpr ID32 kModifier = core::id32("vorn: system/tags.modifier");
constexpr ID32 kFieldTags = core::id32("tags");

// Per-world storage, made on first use with the world's allocator.
struct WorldTags {
  vn::Allocator* allocator;
  vn::Hash<vn::Array<ID32>*> by_entity;  // entity -> its tags
  vn::Hash<vn::Array<Entity>*> by_tag;   // tag -> the entities carrying it; kept once made
  explicit WorldTags(vn::Allocator* a) : allocator(a), by_entity(a), by_tag(a) {}
};

// Registers the hooks (world module start); defines the block type when it is missing.
void init();
// Frees every list (world teardown) and one entity's lists (entity teardown).
void release_world(WorldData& world);
void forget_entity(WorldData& world, Entity e);

bool has(Entity e);
void make(Entity e);
void create(Entity e);
void destroy(Entity e);
void add(Entity e, ID32 tag);
void remove(Entity e, ID32 tag);
void clear(Entity e);
// Replaces out with the tag's entities; leaves it alone when the tag was never used here.
void list(World world, ID32 tag, vn::Array<Entity>& out);
// Appends the entity's tags.
void list(Entity e, vn::Array<ID32>& out);
bool has_tag(Entity e, ID32 tag);
// Entities with a tag list in the world (teardown checks).
u64 record_count(World world);

void on_pre(World world, blocks::BlockStruct data, const EventSets& sets);
void on_detach(World world, blocks::BlockStruct data, const EventSets& sets);
void on_changed(World world, blocks::BlockStruct data, const EventSets& sets);

}  // namespace vorn::world::tags
