#pragma once

// Modifiers: per-entity rows of a modifier type's data block in a world, the hooks systems
// register per type, the modifier events that reach them, the worlds' entity, world and
// system-registration listeners, and the order of types within a world. Main thread only.
//
// Hooks and listeners never run inside the operation that triggers them, except pre hooks:
// attach, detach and change events are queued and delivered by the world's resolve, in
// batches of one type cut into runs of one event type.

#include <functional>

#include "core/runtime/core/vn/array.h"
#include "core/runtime/blocks/vorn.blocks.h"
#include "core/runtime/world/vorn.world.h"

namespace vorn::world {

enum class ModifierEventType : u32 { none = 0, attach = 1, detach = 2, change = 3, replace = 4, recreate = 5 };

// One queued modifier event.
struct ModifierEvent {
  Entity entity;  // 0 for shared-block changes and recreate events
  u64 change_id;
  ID32 change_tag;
  ModifierEventType type;
  ID32 modifier;
  blocks::BlockInstance instance;
  u32 order;  // pending-list length when appended, plus 1
  ID32 field_path;
  ID32 block_event;
  u8 transient;
  u8 shared;
};

// One row of a batch as a hook reads it (the field order of ModifierEvent).
struct ModifierInstViewItem {
  u64 entity;
  u64 change_id;  // low 32 bits of the change counter value
  ID32 change_tag;
  ModifierEventType type;
  ID32 modifier;  // always 0 in a row
  blocks::BlockInstance instance;
  u32 order;  // always 0 in a row
  ID32 field_path;
  ID32 block_event;
  u8 transient;
  u8 shared;
};

// One batch of rows: an owner set (tag `set`) listing nine parallel columns. Destroying it
// destroys the columns and then the owner.
struct EventSets {
  enum Column : u32 { entity, change_id, change_tag, type, instance, field_path, block_event, transient, shared, kCount };
  u32 owner = 0;
  u32 columns[kCount] = {};

  static EventSets make();
  // Wraps the columns an owner set lists (the sets stay the owner's).
  static EventSets view(u32 owner);
  void destroy();
  void clear();
  u32 count() const;
  ModifierInstViewItem item(i32 index) const;
  void append(const ModifierInstViewItem& row) const;
  void append(const ModifierEvent& event) const;
  // Appends many rows column by column.
  void append_rows(const ModifierInstViewItem* rows, u32 count) const;
};

using ModifierHookFn = std::function<void(World, blocks::BlockStruct, const EventSets&)>;
using ModifierTickFn = std::function<void(World, blocks::BlockStruct, const EventSets&, double)>;

// A modifier type's record in one world; an all-zero record means none.
struct ModifierBlocks {
  ID32 modifier;
  World world;
  blocks::BlockStruct shared;
  blocks::BlockStruct data;
  u32 data_listener;
  u32 shared_listener;
};

struct ModifierInitInfo {
  Entity entity;
  World world;
  blocks::BlockStruct data;
  blocks::BlockInstance instance;
  bool valid;
};
using ModifierInitFn = std::function<void(const ModifierInitInfo&)>;

// The data of one type on one entity.
struct ModifierView {
  Entity entity;
  World world;  // 0 when the entity is not valid
  blocks::BlockStruct data;
  blocks::BlockInstance instance;
  bool valid;  // block and instance both valid
};

struct ModifierChangedItem {
  World world;
  blocks::BlockStruct block;  // the data block, or the shared block for a shared change
  blocks::BlockInstance instance;
  blocks::BlockFieldPath path;  // resolved on block and instance
  ModifierInstViewItem row;
  ID32 field;  // the path's field names joined by dots, no element indices
};

// A hook's view over its batch.
struct ModifierInstView {
  World world;
  blocks::BlockStruct data;
  const EventSets& sets;

  void each(const std::function<void(const ModifierInstViewItem&)>& fn) const;
  // Calls fn once per changed row whose field path resolves; a row whose path does not
  // resolve is logged and skipped, a shared row of a type without shared block is skipped.
  void each_changed(const std::function<void(Entity, const ModifierChangedItem&)>& fn) const;
};

// --- entity and world events ---------------------------------------------------------------

enum : u32 { kEntityCreate = 1, kEntityDestroy = 2, kEntityLoad = 3, kEntityUnload = 4, kModifierBatch = 5 };
enum : u32 { kWorldTornDown = 2, kWorldTick = 3, kWorldModifierTick = 4 };

struct EntityEventInfo {
  u32 kind;
  u32 set;  // owner set of the event's sets
  ID32 modifier;  // kind 5 only
};

struct WorldEventInfo {
  World world;
  u32 kind;
  ID32 modifier;  // kind 4 only
};

using EntityEventFn = std::function<void(World, const vn::Array<EntityEventInfo>&)>;
using WorldEventFn = std::function<void(World, const WorldEventInfo&, f64)>;
using SystemEventFn = std::function<void(World, ID32 event, ID32 modifier)>;

// The process-wide block whose rows publish each entity event and delivered modifier event.
constexpr const char* kWorldEventBlockName = "vorn: world/event.block";
constexpr ID32 kWorldEventBlock = core::id32("vorn: world/event.block");
// Wire channel announcing a publication.
constexpr const char* kWorldEventChannel = "vorn.world.event";

// Connecting returns 0 for a world that is not valid; disconnecting 0 or a stale handle
// returns false.
u32 entity_on_event(World world, EntityEventFn fn);
bool entity_off_event(World world, u32 handle);
u32 on_event(World world, WorldEventFn fn);
bool off_event(World world, u32 handle);
u32 on_register_system(World world, SystemEventFn fn);
bool off_register_system(World world, u32 handle);
// The world-event block, made (and its type defined when missing) on first use; 0 when it
// cannot be made.
blocks::BlockStruct world_event_block();

// --- modifier asset ------------------------------------------------------------------------

// Asset type of a modifier type's settings; the asset of a type has the type's id and its
// handle is a block whose row 0 holds "expects" ([id32]) and "placements" ([object] of
// "stage" id32, "phase" id32, "priority" number).
constexpr const char* kModifierAssetType = "vorn: type/modifier.asset";
// The row type of modifier assets, defined by the world module's init when missing.
constexpr const char* kModifierAssetBlock = "vorn: asset/modifier.block";

// One placement of a modifier type: a phase of the world, a stage of it ("before", "on",
// "after") and a priority within the stage.
struct ModifierPlacement {
  ID32 phase;
  ID32 stage;
  f32 priority;
};

// A block of the modifier-asset row type with one row holding the placements and the expected
// types; 0 when the row type is not defined. The caller owns the block.
blocks::BlockStruct make_modifier_asset(const ModifierPlacement* placements, u32 placement_count, const ID32* expects,
                                        u32 expect_count);

namespace modifier {

void on_pre(ID32 modifier, ModifierHookFn hook);
void on_attach(ID32 modifier, ModifierHookFn hook);
void on_detach(ID32 modifier, ModifierHookFn hook);
void on_changed(ID32 modifier, ModifierHookFn hook);
void on_tick(ID32 modifier, ModifierTickFn hook);

// The type's record in the world, made and initialised on first use.
ModifierBlocks get_blocks(World world, ID32 modifier);
ModifierBlocks get_or_create_blocks(World world, ID32 modifier, const ModifierBlocks& hint);
ModifierView get_view(ID32 modifier, Entity entity);

}  // namespace modifier

// Runs the tick hooks of one type with every instance.
void modifier_tick(World world, ID32 modifier, double dt);

void modifier_set_error(World world, ID32 modifier, ID32 key, bool on);
bool modifier_has_error(World world, ID32 modifier, ID32 key);
bool modifier_has_error(World world, ID32 modifier);
// The type whose data block is `data`, 0 when none.
ID32 get_modifier_id(World world, blocks::BlockStruct data);

// Creates the type on the entity, after the types it expects (depth first, each once).
void modifier_create(ID32 modifier, Entity entity, ModifierInitFn init = {});
bool modifier_has(ID32 modifier, Entity entity, bool count_pending_detach = false);
bool modifier_has_attached(ID32 modifier, Entity entity);
// Appends the entity's types in type order.
void modifier_get_attached(Entity entity, vn::Array<ID32>& out);
void modifier_destroy(ID32 modifier, Entity entity);
// Detaches every instance of the type, moves its blocks onto their current layout and
// attaches them again, all within the world's next resolve.
void modifier_reload(World world, ID32 modifier);
// An owner set (tag `set`) of two columns: the types and (tag `entity`) the entities created
// since the last take; the caller owns the three sets.
u32 modifier_take_created();

// Appends every type used in the world, in type order.
void get_sorted_modifiers(World world, vn::Array<ID32>& out);
// Appends the types of one list of a phase ("before", "on" or "after"), in list order.
void get_phase_modifiers(World world, ID32 phase, ID32 stage, vn::Array<ID32>& out);

}  // namespace vorn::world
