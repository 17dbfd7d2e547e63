// Entity and world duplication; instance contexts are rebuilt by instance_duplicate in
// vorn.world.context.cpp. See vorn.world.duplicate.h.

#include "core/runtime/world/vorn.world.duplicate.h"

#include <string>
#include <unordered_map>

#include <spdlog/spdlog.h>

#include "core/runtime/core/vn/memory.h"
#include "core/runtime/world/vorn.world.context.h"
#include "core/runtime/world/vorn.world.context.internal.h"
#include "core/runtime/world/vorn.world.internal.h"
#include "core/runtime/world/vorn.world.modifier.h"
#include "core/runtime/world/physics/vorn.world.physics3D.h"
#include "core/runtime/world/physics/vorn.world.physics2D.h"

namespace vorn::world {

namespace {

// Copies the source row of each type onto the copy's row, before the copy's pre hooks run.
void duplicate_rows(Entity e, Entity n) {
  vn::Array<ID32> types(vn::default_allocator());
  modifier_get_attached(e, types);
  for (ID32 t : types) {
    ModifierView v = modifier::get_view(t, e);
    if (!v.valid) continue;
    blocks::BlockStruct snapshot = blocks::make_instance_snapshot(v.data, v.instance);
    if (!snapshot) continue;
    if (modifier_has(t, n, true)) {
      // Made already, as a type another one requires: copy onto its row.
      ModifierView mine = modifier::get_view(t, n);
      if (mine.valid) blocks::apply_snapshot(mine.data, mine.instance, snapshot, 0, false);
    } else {
      modifier_create(t, n, [snapshot](const ModifierInitInfo& info) {
        if (info.valid) blocks::apply_snapshot(info.data, info.instance, snapshot, 0, false);
      });
    }
    blocks::destroy(snapshot);
  }
}

}  // namespace

namespace entity {

Entity duplicate(Entity e, World into, i32 depth) {
  if (!valid(e)) return 0;
  World source_world = get_world(e);
  World w = into ? into : source_world;
  if (!get_data_live(source_world) || !get_data_live(w)) return 0;
  Entity n = create_named(w, get_name(e));
  if (!n) return 0;
  if (w == source_world)
    if (Entity holder = get_context(e)) init_into_context(n, holder);
  set_folder(n, get_folder(e));
  if (const char* a = get_asset_id(e)) set_asset_id(n, std::string(a).c_str());
  if (const char* a = get_context_asset_id(e)) set_context_asset_id(n, std::string(a).c_str());
  vn::Array<ID32> own_notes(vn::default_allocator());
  notes(e, own_notes);
  // notes() lists newest first: add oldest first so the copy lists them in the same order.
  for (u64 i = own_notes.count; i-- > 0;) note_add(n, own_notes.items[i]);
  duplicate_rows(e, n);
  if (get_context_type(e) != EntityContextType::none) instance_duplicate(e, n, depth);
  return n;
}

}  // namespace entity

World duplicate(World world) {
  WorldData* old = get_data_live(world);
  Universe* u = universe();
  if (!old || !u) return 0;
  World copy = create(old->_id);
  if (!get_data_live(copy)) return 0;
  vn::Array<ID32> tags(vn::default_allocator());
  for (u32 node = u->_world_tags.first(world); node != MultiMap<ID32>::kEnd; node = u->_world_tags.next(node))
    vn::array::push(tags, u->_world_tags.value(node));
  for (u64 i = tags.count; i-- > 0;) tag_add(copy, tags.items[i]);

  // Entities in table order; a context member comes with its context root.
  vn::Array<Entity> sources(vn::default_allocator());
  for (const auto& entry : old->_entities) {
    Entity e = (Entity)entry.key;
    // The copy's own set-up made its 3D physics entities.
    if (physics3D_owns(*old, e)) continue;
    // The copy's own set-up made its 2D physics entities.
    if (physics2D_owns(*old, e)) continue;
    if (entity::valid(e) && !entity::get_context(e)) vn::array::push(sources, e);
  }
  std::unordered_map<Entity, Entity> copy_of;
  vn::Array<Entity> all(vn::default_allocator());
  for (Entity e : sources) {
    Entity n = entity::duplicate(e, copy, 0);
    if (!n) continue;
    copy_of[e] = n;
    if (entity::get_context_type(e) != EntityContextType::none) {
      vn::array::clear(all);
      entity::list_context_all(e, all);
      vn::Array<Entity> copies(vn::default_allocator());
      entity::list_context_all(n, copies);
      for (u64 i = 0; i < all.count && i < copies.count; ++i) copy_of[all.items[i]] = copies.items[i];
    }
  }
  // Links between entities of the world point at the copies.
  auto mapped = [&copy_of](Entity t) -> Entity {
    auto it = copy_of.find(t);
    return it == copy_of.end() ? 0 : it->second;
  };
  for (const auto& [e, n] : copy_of) repoint_duplicate_links(e, n, mapped);
  return copy;
}

}  // namespace vorn::world
