// The tags modifier: per-world entity and tag maps kept in step, and the hooks that fill them
// from the block's "tags" list.

#include "core/runtime/world/vorn.world.tags.h"

#include <spdlog/spdlog.h>

#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/world/vorn.world.internal.h"

namespace vorn::world::tags {

namespace {

const char kBlockText[] =
    "block = {\n"
    "  fields = [\n"
    "    { name = \"tags\" type = \"[id32]\" tags = [] }\n"
    "  ]\n"
    "}\n";

WorldTags* storage(WorldData& w) {
  if (!w._tags) w._tags = VN_NEW_TAG(w._allocator, "create", WorldTags, w._allocator);
  return w._tags;
}

vn::Array<ID32>* entity_list(WorldData& w, Entity e) {
  return w._tags ? vn::hash::get(w._tags->by_entity, (u64)e, (vn::Array<ID32>*)nullptr) : nullptr;
}

vn::Array<ID32>* entity_list(Entity e) {
  WorldData* w = entity_world_data(e);
  return w ? entity_list(*w, e) : nullptr;
}

void drop_from_tag(WorldTags& t, ID32 tag, Entity e) {
  vn::Array<Entity>* list = vn::hash::get(t.by_tag, (u64)tag, (vn::Array<Entity>*)nullptr);
  if (!list) return;
  i64 i = vn::array::index_of(*list, e);
  if (i >= 0) vn::array::remove_swap(*list, (u64)i);
}

// Takes the entity out of every tag's list and frees its own list.
void forget(WorldData& w, Entity e) {
  vn::Array<ID32>* mine = entity_list(w, e);
  if (!mine) return;
  for (ID32 tag : *mine) drop_from_tag(*w._tags, tag, e);
  VN_DELETE(w._tags->allocator, mine);
  vn::hash::remove(w._tags->by_entity, (u64)e);
}

void add_to(WorldData& w, Entity e, ID32 tag) {
  vn::Array<ID32>* mine = entity_list(w, e);
  if (!mine) return;
  vn::array::push_unique(*mine, tag);
  WorldTags& t = *w._tags;
  vn::Array<Entity>* list = vn::hash::get(t.by_tag, (u64)tag, (vn::Array<Entity>*)nullptr);
  if (!list) {
    list = VN_NEW_TAG(t.allocator, "add", vn::Array<Entity>, t.allocator, 4);
    vn::hash::set(t.by_tag, (u64)tag, list);
  }
  vn::array::push_unique(*list, e);
}

void clear_in(WorldData& w, Entity e) {
  vn::Array<ID32>* mine = entity_list(w, e);
  if (!mine) return;
  for (ID32 tag : *mine) drop_from_tag(*w._tags, tag, e);
  vn::array::clear(*mine);
}

// Adds every element of the row's "tags" list, in order; the count of elements.
i32 add_field(WorldData& w, Entity e, blocks::BlockStruct data, blocks::BlockInstance row, i32 field) {
  if (field < 0 || !blocks::field_is_array(data, field)) return 0;
  i32 n = blocks::field_array_count(data, row, field);
  for (i32 i = 0; i < n; ++i) add_to(w, e, blocks::field_value_at(data, row, field, i).as.id_32);
  return n;
}

}  // namespace

void init() {
  define_block_if_missing(kModifierName, kBlockText, sizeof(kBlockText) - 1);
  modifier::on_pre(kModifier, on_pre);
  modifier::on_detach(kModifier, on_detach);
  modifier::on_changed(kModifier, on_changed);
}

void release_world(WorldData& w) {
  WorldTags* t = w._tags;
  if (!t) return;
  for (auto& entry : t->by_entity) VN_DELETE(t->allocator, entry.value);
  for (auto& entry : t->by_tag) VN_DELETE(t->allocator, entry.value);
  VN_DELETE(w._allocator, t);
  w._tags = nullptr;
}

void forget_entity(WorldData& w, Entity e) { forget(w, e); }

bool has(Entity e) { return entity::valid(e) && entity_list(e) != nullptr; }

void make(Entity e) {
  WorldData* w = entity_world_data(e);
  if (!w || entity_list(*w, e)) return;
  WorldTags* t = storage(*w);
  vn::hash::set(t->by_entity, (u64)e, VN_NEW_TAG(t->allocator, "make", vn::Array<ID32>, t->allocator, 4));
}

// With the modifier still attached after `destroy`, the record is made again from its row.
void create(Entity e) {
  const ModifierView view = modifier::get_view(kModifier, e);
  WorldData* w = view.valid ? entity_world_data(e) : nullptr;
  if (!w) {
    modifier_create(kModifier, e);
    return;
  }
  if (entity_list(*w, e)) return;
  make(e);
  add_field(*w, e, view.data, view.instance, blocks::get_field_index(view.data, kFieldTags));
}

void destroy(Entity e) {
  if (WorldData* w = entity_world_data(e)) forget(*w, e);
}

void add(Entity e, ID32 tag) {
  if (WorldData* w = entity_world_data(e)) add_to(*w, e, tag);
}

void remove(Entity e, ID32 tag) {
  WorldData* w = entity_world_data(e);
  vn::Array<ID32>* mine = w ? entity_list(*w, e) : nullptr;
  i64 i = mine ? vn::array::index_of(*mine, tag) : -1;
  if (i < 0) return;
  vn::array::remove_swap(*mine, (u64)i);
  drop_from_tag(*w->_tags, tag, e);
}

void clear(Entity e) {
  if (WorldData* w = entity_world_data(e)) clear_in(*w, e);
}

void list(World world, ID32 tag, vn::Array<Entity>& out) {
  WorldData* w = get_data(world);
  vn::Array<Entity>* list = w && w->_tags ? vn::hash::get(w->_tags->by_tag, (u64)tag, (vn::Array<Entity>*)nullptr) : nullptr;
  if (!list) return;
  vn::array::clear(out);
  vn::array::append(out, *list);
}

void list(Entity e, vn::Array<ID32>& out) {
  if (vn::Array<ID32>* mine = entity_list(e)) vn::array::append(out, *mine);
}

bool has_tag(Entity e, ID32 tag) {
  vn::Array<ID32>* mine = entity_list(e);
  return mine && vn::array::index_of(*mine, tag) >= 0;
}

u64 record_count(World world) {
  WorldData* w = get_data_live(world);
  return w && w->_tags ? vn::hash::size(w->_tags->by_entity) : 0;
}

void on_pre(World world, blocks::BlockStruct data, const EventSets& sets) {
  WorldData* w = get_data(world);
  if (!w) return;
  const i32 field = blocks::valid_block(data) ? blocks::get_field_index(data, kFieldTags) : -1;
  for (u32 i = 0; i < sets.count(); ++i) {
    ModifierInstViewItem row = sets.item((i32)i);
    const Entity e = (Entity)row.entity;
    make(e);
    i32 n = add_field(*w, e, data, row.instance, field);
    spdlog::debug("attached tags to `{}` in world `{}` with `{}` tags\n", e, world, n);
  }
}

void on_detach(World world, blocks::BlockStruct, const EventSets& sets) {
  WorldData* w = get_data_live(world);
  if (!w) return;
  for (u32 i = 0; i < sets.count(); ++i) {
    const Entity e = (Entity)sets.item((i32)i).entity;
    forget(*w, e);
    log_detached(*w, "tags", e);
  }
}

void on_changed(World world, blocks::BlockStruct data, const EventSets& sets) {
  ModifierInstView view{world, data, sets};
  view.each_changed([](Entity e, const ModifierChangedItem& item) {
    if (item.field != kFieldTags) return;
    WorldData* w = entity_world_data(e);
    if (!w || !entity_list(*w, e)) return;
    clear_in(*w, e);
    add_field(*w, e, item.block, item.instance, blocks::get_field_index(item.block, kFieldTags));
  });
}

}  // namespace vorn::world::tags
