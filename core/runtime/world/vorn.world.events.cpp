// Entity, world and system-registration listeners of a world; entity events (their sets,
// their rows in the world-event block and the "vorn.world.event" announcement) and their
// submission to listeners.

#include <spdlog/spdlog.h>

#include "core/runtime/core/vn/memory.h"
#include "core/runtime/core/vorn.set.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/profiler/vorn.profiler.h"
#include "core/runtime/wire/vorn.wire.h"
#include "core/runtime/world/vorn.world.internal.h"

namespace vorn::world {

namespace {

// The type of the world-event block, defined here when the project's data has not.
const char kWorldEventBlockText[] =
    "block = {\n"
    "  fields = [\n"
    "    { name = \"kind\" type = \"id32\" tags = [] }\n"
    "    { name = \"for_entity\" type = \"number\" default = 0 tags = [] }\n"
    "    { name = \"change_index\" type = \"number\" default = 0 tags = [] }\n"
    "    { name = \"change_id\" type = \"number\" default = 0 tags = [] }\n"
    "    { name = \"modifier\" type = \".Modifier\" tags = [] }\n"
    "    { name = \"change\" type = \".Change\" tags = [] }\n"
    "  ]\n"
    "  types = [\n"
    "    { name = \"Modifier\" fields = [ { name = \"modifier_id\" type = \"asset\" tags = [] } { name = \"instance\" type = \"number\" default = 0 tags = [] } ] }\n"
    "    { name = \"Change\" fields = [ { name = \"field_path\" type = \"id32\" tags = [] } { name = \"transient\" type = \"boolean\" default = false tags = [] } { name = \"shared\" type = \"boolean\" default = false tags = [] } ] }\n"
    "  ]\n"
    "}\n";

blocks::BlockStruct g_world_event_block = 0;


template <typename Fn>
u32 listener_connect(World world, ListenerList<Fn> WorldData::*list, const char* tag, Fn fn) {
  WorldData* wd = get_data(world);
  if (!wd) return 0;
  auto* record = VN_NEW_TAG(wd->_allocator, tag, ListenerRecord<Fn>, ListenerRecord<Fn>{world, std::make_shared<Fn>(std::move(fn))});
  u32 handle = ListenerList<Fn>::add(wd->*list, record);
  if (!handle) VN_DELETE(wd->_allocator, record);
  return handle;
}

template <typename Fn>
bool listener_disconnect(World world, ListenerList<Fn> WorldData::*list, u32 handle) {
  WorldData* wd = get_data_live(world);
  if (!wd || !handle || !ListenerList<Fn>::valid(wd->*list, handle)) return false;
  ListenerRecord<Fn>* record = (wd->*list)[handle];
  ListenerList<Fn>::remove(wd->*list, handle, nullptr);
  VN_DELETE(wd->_allocator, record);
  return true;
}

template <typename Fn>
void listener_release(WorldData& wd, ListenerList<Fn>& list) {
  vn::Array<u32> handles(wd._allocator);
  for (u32 d = 1; d < (u32)list._items.count; ++d) vn::array::push(handles, list.handle_at(d));
  for (u32 h : handles) {
    ListenerRecord<Fn>* record = list[h];
    ListenerList<Fn>::remove(list, h, nullptr);
    VN_DELETE(wd._allocator, record);
  }
}

// Calls every listener connected when the delivery starts and still connected when its turn
// comes. The walk is over a copy of the handles, and each call holds its callable, so a
// listener may listener_connect or listener_disconnect listeners, itself included.
template <typename Fn, typename... Args>
void listener_deliver(WorldData& wd, ListenerList<Fn> WorldData::*list, Args&&... args) {
  World world = wd._handle;
  u32 count = (u32)(wd.*list)._items.count;
  if (count <= 1) return;
  u32 local[16];
  vn::Array<u32> many(get_allocator());
  u32* handles = local;
  if (count - 1 > 16) {
    vn::array::resize(many, count - 1);
    handles = many.items;
  }
  for (u32 d = 1; d < count; ++d) handles[d - 1] = (wd.*list).handle_at(d);
  for (u32 i = 0; i + 1 < count; ++i) {
    WorldData* now = get_data_live(world);
    if (!now || !ListenerList<Fn>::valid(now->*list, handles[i])) continue;
    ListenerRecord<Fn>* record = (now->*list)[handles[i]];
    std::shared_ptr<Fn> fn = record->fn;
    if (fn && *fn) (*fn)(record->world, args...);
  }
}

void announce_publication(blocks::BlockStruct block) {
  if (!wire::running()) return;
  ID32 tag = intern(kWorldEventChannel);
  wire::send(wire::make_id(kWorldEventChannel), 0, block, 0, tag);
  wire::dispatch_tagged(tag);
}

// Rows are published for the channel's listeners; with nobody to read them, a publication
// would only be cleared by the next one.
bool publication_wanted() {
  if (!wire::running()) return false;
  static const UUID channel = wire::make_id(kWorldEventChannel);
  wire::WireHandlerInfo first;
  return wire::handlers_of(channel, &first, 1) > 0;
}

// The block cleared and on its current layout, ready for one publication; 0 when none.
blocks::BlockStruct fresh_event_block() {
  if (!publication_wanted()) return 0;
  blocks::BlockStruct block = world_event_block();
  if (!block) return 0;
  blocks::clear(block);
  blocks::move_to_current_layout(block);
  return block;
}

struct WorldEventFields {
  i32 kind, entity, change_index, change_id, modifier, change;
};

WorldEventFields event_fields_of(blocks::BlockStruct block) {
  return WorldEventFields{blocks::get_field_index(block, intern("kind")),         blocks::get_field_index(block, core::id32("for_entity")),
                     blocks::get_field_index(block, intern("change_index")), blocks::get_field_index(block, intern("change_id")),
                     blocks::get_field_index(block, intern("modifier")),     blocks::get_field_index(block, intern("change"))};
}

void event_set_number(blocks::BlockStruct block, blocks::BlockInstance x, i32 field, f64 value) {
  if (field >= 0) blocks::field_set<double>(block, x, field, -1, value);
}

void event_set_id(blocks::BlockStruct block, blocks::BlockInstance x, i32 field, ID32 value) {
  if (field >= 0) blocks::field_set<ID32>(block, x, field, -1, value);
}

// The child row of an object field, with the child block; 0 when the field is not there.
blocks::BlockStruct event_child_of(blocks::BlockStruct block, blocks::BlockInstance x, i32 field, blocks::BlockInstance& row) {
  if (field < 0 || blocks::field_type(block, field) != blocks::BlockFieldType::object) return 0;
  blocks::BlockStruct child = blocks::field_value(block, x, field).as.object;
  if (!child || !blocks::valid_block(child) || blocks::instance_count(child) == 0) return 0;
  row = blocks::get_instance_at(child, 0);
  return child;
}

f64 tagged_entity(Entity e) { return (f64)core::tag(e, core::Tag::entity); }

}  // namespace

bool events_published() { return publication_wanted(); }

blocks::BlockStruct world_event_block() {
  if (!blocks::initialized() || !strings::initialized()) return 0;
  ID32 type = strings::add(kWorldEventBlockName);
  // The handle is checked against its type too: a restarted store may reuse it.
  if (g_world_event_block && blocks::valid_block(g_world_event_block) && blocks::get_type(g_world_event_block).source == type)
    return g_world_event_block;
  g_world_event_block = 0;
  if (!blocks::has_block(type)) blocks::define(type, kWorldEventBlockText, sizeof(kWorldEventBlockText) - 1);
  g_world_event_block = blocks::create(type);
  if (g_world_event_block) blocks::set_record_history(g_world_event_block, false);
  return g_world_event_block;
}

// --- listeners ----------------------------------------------------------------------------

u32 entity_on_event(World w, EntityEventFn fn) { return listener_connect(w, &WorldData::_entity_listeners, "entity_on_event", std::move(fn)); }
bool entity_off_event(World w, u32 h) { return listener_disconnect(w, &WorldData::_entity_listeners, h); }
u32 on_event(World w, WorldEventFn fn) { return listener_connect(w, &WorldData::_world_listeners, "on_event", std::move(fn)); }
bool off_event(World w, u32 h) { return listener_disconnect(w, &WorldData::_world_listeners, h); }
u32 on_register_system(World w, SystemEventFn fn) { return listener_connect(w, &WorldData::_system_listeners, "on_register_system", std::move(fn)); }
bool off_register_system(World w, u32 h) { return listener_disconnect(w, &WorldData::_system_listeners, h); }

void connect_own_listeners(WorldData& wd) {
  wd._own_entity_listener = entity_on_event(wd._handle, dispatch_modifier_events);
  wd._own_world_listener = on_event(wd._handle, [](World world, const WorldEventInfo& event, f64 delta) {
    if (event.kind == kWorldModifierTick) modifier_tick(world, event.modifier, delta);
  });
}

void release_listeners(WorldData& wd) {
  listener_release(wd, wd._entity_listeners);
  listener_release(wd, wd._world_listeners);
  listener_release(wd, wd._system_listeners);
  wd._own_entity_listener = wd._own_world_listener = 0;
}

void emit_world_event(WorldData& wd, const WorldEventInfo& event, f64 delta) { listener_deliver(wd, &WorldData::_world_listeners, event, delta); }

void emit_system_event(WorldData& wd, ID32 event, ID32 modifier) { listener_deliver(wd, &WorldData::_system_listeners, event, modifier); }

// --- entity events ------------------------------------------------------------------------

EntityEventInfo make_entity_event(u32 kind, const vn::Array<Entity>& entities, const vn::Array<u64>& changes) {
  u32 owner = set::create((u8)core::Tag::set);
  u32 list = set::create((u8)core::Tag::entity), ids = set::create(0), tags = set::create(0);
  set::add(owner, list);
  set::add(owner, ids);
  set::add(owner, tags);
  for (u32 i = 0; i < entities.count; ++i) {
    set::add(list, entities.items[i]);
    set::add(ids, i < changes.count ? (u32)changes.items[i] : 0u);
    set::add(tags, core::random_id32());
  }
  return EntityEventInfo{kind, owner, 0};
}

void publish_entity_events(u32 kind, const vn::Array<Entity>& entities, const vn::Array<u64>& changes) {
  if (!entities.count) return;
  blocks::BlockStruct block = fresh_event_block();
  if (!block) return;
  static const char* const kKinds[] = {"none", "create", "destroy", "load", "unload"};
  ID32 kind_id = intern(kKinds[kind <= 4 ? kind : 0]);
  WorldEventFields f = event_fields_of(block);
  for (u32 i = 0; i < entities.count; ++i) {
    blocks::BlockInstance x = blocks::add(block, 0);
    if (!x || !blocks::valid_instance(block, x)) continue;
    blocks::set_transient(block, x, true);
    event_set_id(block, x, f.kind, kind_id);
    event_set_number(block, x, f.entity, tagged_entity(entities.items[i]));
    event_set_number(block, x, f.change_index, i < changes.count ? (f64)changes.items[i] : 0.0);
    event_set_number(block, x, f.change_id, (f64)core::random_id32());
  }
  announce_publication(block);
}

void publish_modifier_events(const ModifierEvent* events, u32 count) {
  if (!count) return;
  blocks::BlockStruct block = fresh_event_block();
  if (!block) return;
  WorldEventFields f = event_fields_of(block);
  const ID32 kinds[] = {intern("none"), intern("attach"), intern("detach"), intern("change")};
  // Child fields, looked up on the first row that has the child.
  i32 id_field = -2, instance_field = -2, path_field = -2, transient_field = -2, shared_field = -2;
  for (u32 i = 0; i < count; ++i) {
    const ModifierEvent& e = events[i];
    if (e.type == ModifierEventType::recreate) continue;
    blocks::BlockInstance x = blocks::add(block, 0);
    if (!x || !blocks::valid_instance(block, x)) continue;
    blocks::set_transient(block, x, true);
    u32 t = (u32)e.type;
    event_set_id(block, x, f.kind, kinds[t == 4 ? 3 : t <= 3 ? t : 0]);
    event_set_number(block, x, f.entity, tagged_entity(e.entity));
    event_set_number(block, x, f.change_index, (f64)e.change_id);
    event_set_number(block, x, f.change_id, (f64)e.change_tag);
    blocks::BlockInstance row = 0;
    if (blocks::BlockStruct m = event_child_of(block, x, f.modifier, row)) {
      if (id_field == -2) {
        id_field = blocks::get_field_index(m, intern("modifier_id"));
        instance_field = blocks::get_field_index(m, core::id32("instance"));
      }
      if (id_field >= 0) {
        blocks::BlockAsset asset{};
        asset.asset = e.modifier;
        blocks::field_set<blocks::BlockAsset>(m, row, id_field, -1, asset);
      }
      event_set_number(m, row, instance_field, (f64)e.instance);
    }
    if (e.type != ModifierEventType::change) continue;
    if (blocks::BlockStruct c = event_child_of(block, x, f.change, row)) {
      if (path_field == -2) {
        path_field = blocks::get_field_index(c, intern("field_path"));
        transient_field = blocks::get_field_index(c, core::id32("transient"));
        shared_field = blocks::get_field_index(c, intern("shared"));
      }
      event_set_id(c, row, path_field, e.field_path);
      if (transient_field >= 0) blocks::field_set<bool>(c, row, transient_field, -1, e.transient != 0);
      if (shared_field >= 0) blocks::field_set<bool>(c, row, shared_field, -1, e.shared != 0);
    }
  }
  announce_publication(block);
}

void submit_events(WorldData& wd, vn::Array<EntityEventInfo>& events) {
  profiler::push("world.submit_events");
  profiler::push("world.submit_events.emit");
  World world = wd._handle;
  vn::Array<EntityEventInfo> one(get_allocator());
  for (const EntityEventInfo& event : events) {
    WorldData* now = get_data_live(world);
    if (!now) break;
    vn::array::clear(one);
    vn::array::push(one, event);
    listener_deliver(*now, &WorldData::_entity_listeners, one);
  }
  profiler::pop();
  profiler::push("world.submit_events.clean_up");
  for (const EntityEventInfo& event : events) {
    if (!set::valid(event.set)) continue;
    for (u32 i = 0, n = set::count(event.set); i < n; ++i)
      if (set::valid(set::at(event.set, (i32)i))) set::destroy(set::at(event.set, (i32)i));
    set::destroy(event.set);
  }
  vn::array::clear(events);
  profiler::pop();
  profiler::pop();
}

}  // namespace vorn::world
