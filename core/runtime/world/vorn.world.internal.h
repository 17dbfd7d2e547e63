#pragma once

// Records of the world module: the multi-map the universe and worlds use, the entity pool,
// the universe, the per-world record and the table of world systems.

#include <cmath>
#include <memory>
#include <string>

#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

#include "core/runtime/core/vn/array.h"
#include "core/runtime/core/vn/hash.h"
#include "core/runtime/core/vn/parray.h"
#include "core/runtime/world/vorn.world.h"
#include "core/runtime/world/vorn.world.modifier.h"
#include "core/runtime/world/mesh/vorn.world.skeleton.h"
#include "core/runtime/world/mesh/vorn.world.skin.h"
#include "core/runtime/world/vorn.world.transform.h"

namespace vorn::world {

namespace camera {
struct WorldCameras;
}  // namespace camera
namespace mesh {
struct WorldMeshes;
}  // namespace mesh
namespace anim {
struct WorldAnims;
struct Registry;
}  // namespace anim
namespace ui {
struct UIRegistry;
}  // namespace ui
namespace tags {
struct WorldTags;
}  // namespace tags
namespace values {
struct WorldValues;
}  // namespace values
namespace parallax2D {
struct WorldLayers;
}  // namespace parallax2D
namespace shape {
struct WorldShapes;
}  // namespace shape
namespace text {
struct TextWorldData;
}  // namespace text
namespace sprite {
struct SpriteWorldData;
}  // namespace sprite
namespace vfx {
struct WorldVfx;
}  // namespace vfx
namespace tiles {
struct TilesWorld;
}  // namespace tiles
struct Physics3DWorld;
struct Physics2DData;
struct JointsData;
namespace nav {
struct WorldNav;
}  // namespace nav
namespace volume {
struct WorldVolumes;
}  // namespace volume

// Several values per 64-bit key; the values of one key are found newest first. Removed
// nodes are reused, so storage follows the live pairs, not every pair ever added. A map whose
// values are unique (each value under one key at most) also indexes nodes by value, so that
// removing a pair does not walk a long run of one key.
template <typename V>
struct MultiMap {
  static constexpr u32 kEnd = 0xFFFFFFFFu;
  struct Node {
    u64 key;
    V value;
    u32 next;
    u32 previous;
  };
  vn::Hash<u32> heads;
  vn::Array<Node> nodes;
  vn::Hash<u32> by_value;  // value -> node, for unique values only
  u32 free_head = kEnd;
  u64 live = 0;
  bool unique_values;

  MultiMap(vn::Allocator* a, bool unique)
      : heads(a), nodes(a, alignof(Node) > 8 ? alignof(Node) : 8), by_value(a), unique_values(unique) {}

  // First node of the key, kEnd when none; next() walks the key's nodes.
  u32 first(u64 key) const { return live ? vn::hash::get(heads, key, kEnd) : kEnd; }
  u32 next(u32 node) const { return nodes.items[node].next; }
  const V& value(u32 node) const { return nodes.items[node].value; }

  void insert(u64 key, const V& value) {
    u32 head = first(key);
    u32 n;
    if (free_head != kEnd) {
      n = free_head;
      free_head = nodes.items[n].next;
      nodes.items[n] = Node{key, value, head, kEnd};
    } else {
      n = (u32)vn::array::push(nodes, Node{key, value, head, kEnd});
    }
    if (head != kEnd) nodes.items[head].previous = n;
    vn::hash::set(heads, key, n);
    if (unique_values) vn::hash::set(by_value, (u64)value, n);
    live += 1;
  }

  u32 find(u64 key, const V& value) const {
    if (unique_values) {
      u32 n = vn::hash::get(by_value, (u64)value, kEnd);
      return n != kEnd && nodes.items[n].key == key ? n : kEnd;
    }
    for (u32 n = first(key); n != kEnd; n = next(n))
      if (nodes.items[n].value == value) return n;
    return kEnd;
  }

  bool has(u64 key, const V& value) const { return find(key, value) != kEnd; }

  // Removes every pair, keeping the memory (the maps their buckets too).
  void clear() {
    vn::hash::clear_keeping_buckets(heads);
    vn::array::clear(nodes);
    vn::hash::clear_keeping_buckets(by_value);
    free_head = kEnd;
    live = 0;
  }

  // Removes the newest pair (key, value); false when absent.
  bool remove(u64 key, const V& value) {
    u32 n = find(key, value);
    if (n == kEnd) return false;
    unlink(n);
    release(n);
    return true;
  }

  // Removes every pair of the key; returns how many.
  u32 erase(u64 key) {
    u32 n = first(key), count = 0;
    if (n == kEnd) return 0;
    vn::hash::remove(heads, key);
    while (n != kEnd) {
      u32 after = nodes.items[n].next;
      release(n);
      n = after;
      count += 1;
    }
    return count;
  }

 private:
  void unlink(u32 n) {
    Node& node = nodes.items[n];
    if (node.next != kEnd) nodes.items[node.next].previous = node.previous;
    if (node.previous != kEnd)
      nodes.items[node.previous].next = node.next;
    else if (node.next != kEnd)
      vn::hash::set(heads, node.key, node.next);
    else
      vn::hash::remove(heads, node.key);
  }

  void release(u32 n) {
    if (unique_values) vn::hash::remove(by_value, (u64)nodes.items[n].value);
    nodes.items[n].next = free_head;
    free_head = n;
    live -= 1;
  }
};

// What the pool keeps per slot for the entity that holds it; cleared when it is released.
struct EntitySlot {
  UUID uuid;
  u64 uuid_key;  // FNV-1a 64 of the UUID's bytes
  World world;   // the world the entity lives in
};

// The one pool of entity handles shared by every world. Per-entity records sit in arrays
// indexed by slot, so they never outgrow the number of slots in use at once.
struct EntityPool {
  u32 reuse_threshold = kEntityReuseThreshold;
  u32 high_water = 0;
  u32 live = 0;
  vn::Array<u32> generations;
  vn::Queue<u32> freed;
  vn::Array<EntitySlot> slots;
  vn::Hash<u32> key_entities;  // UUID key -> entity
  vn::Allocator* allocator;

  explicit EntityPool(vn::Allocator* a) : generations(a, 4), freed(a, 4), slots(a, 8), key_entities(a), allocator(a) {
    vn::array::push(generations, 0u);
    vn::array::push(slots, EntitySlot{});
  }
};

namespace pool {
constexpr u32 kIndexBits = 21;
constexpr u32 kIndexMask = (1u << kIndexBits) - 1;
constexpr u32 kGenerationLimit = 1u << 11;
inline u32 index_of(Entity e) { return e & kIndexMask; }
inline bool live(const EntityPool& p, Entity e) {
  u32 i = index_of(e);
  return i != 0 && i < p.generations.count && (e >> kIndexBits) == p.generations.items[i];
}
// The slot record of a live entity, null otherwise.
inline EntitySlot* slot(EntityPool& p, Entity e) { return live(p, e) ? &p.slots.items[index_of(e)] : nullptr; }
// 0 when every slot index is taken.
Entity allocate(EntityPool& p, const UUID& uuid);
u64 key_of(const UUID& uuid);
void release(EntityPool& p, Entity e);
}  // namespace pool

// One registered hook; a pre, attach, detach or changed hook holds `hook`, a tick hook `tick`.
struct ModifierHook {
  ID32 modifier;
  ModifierHookFn hook;
  ModifierTickFn tick;
};

enum HookKind : u32 { kHookPre, kHookAttach, kHookDetach, kHookChanged, kHookTick, kHookKinds };

struct Universe {
  vn::Allocator* _allocator;
  EntityPool _entity_pool;
  parray<WorldData*> _worlds;
  vn::Hash<World> _id_world;
  vn::Hash<ID32> _world_id;  // its entry order is the order of worlds
  MultiMap<ID32> _world_tags;
  MultiMap<ID32> _entity_notes;
  World _default_world = 0;
  // Per kind, type -> hooks, newest registration first. Hooks live as long as the universe.
  MultiMap<ModifierHook*> _hooks[kHookKinds];
  vn::Array<ModifierHook*> _hook_records;
  anim::Registry* _anim = nullptr;  // track kinds and asset sources (vorn.anim.cpp)
  ui::UIRegistry* _ui = nullptr;    // UI contexts and controls (vorn.world.ui.cpp)
  // Modifiers created since the last `modifier_create` began, for the script host.
  vn::Array<ID32> _created_types;
  vn::Array<Entity> _created_entities;

  explicit Universe(vn::Allocator* a)
      : _allocator(a),
        _entity_pool(a),
        _worlds(a),
        _id_world(a),
        _world_id(a),
        _world_tags(a, false),
        _entity_notes(a, false),
        _hooks{{a, false}, {a, false}, {a, false}, {a, false}, {a, false}},
        _hook_records(a),
        _created_types(a),
        _created_entities(a) {}
  ~Universe();
  Universe(const Universe&) = delete;
  Universe& operator=(const Universe&) = delete;
};

struct PhaseEntry {
  ID32 modifier;
  f32 priority;
};

// Lists of a phase, by stage.
enum PhaseStage : u32 { kStageBefore = 0, kStageOn = 1, kStageAfter = 2, kStages };

struct WorldPhase {
  ID32 name;
  vn::Array<PhaseEntry>* lists[kStages];
};

// A connected listener; the callable is shared so that a delivery can keep it alive while the
// listener disconnects itself.
template <typename Fn>
struct ListenerRecord {
  World world;
  std::shared_ptr<Fn> fn;
};
template <typename Fn>
using ListenerList = parray<ListenerRecord<Fn>*>;

struct TransformListener {
  Entity filter;
  std::shared_ptr<transform::ChangeListenerFn> fn;
  u64 user = 0;  // handed back by transform::unlisten
};

namespace transform {
struct TransformSystem;
}

// One item of scheduled work; see vorn.world.tick.h.
struct ScheduledWork {
  u32 handle = 0;
  f64 delay = 0.0;
  f64 due = 0.0;
  i32 repeat = 0;
  i32 count = 0;
  void* user = nullptr;
  std::function<void()> callback;
  std::function<void(void*)> on_remove;
};

struct WorldContexts;
struct WorldRender;

struct WorldData {
  vn::Allocator* _allocator;
  vn::Array<char> _name;
  vn::Hash<ID32> _entities;  // every entity of the world -> its name (0 when unnamed)
  vn::Hash<ID32> _folders;
  vn::Hash<char*> _asset_ids;
  vn::Hash<char*> _context_asset_ids;
  MultiMap<Entity> _named;
  vn::Array<WorldPhase> _phases;
  vn::Array<Entity> _created;
  vn::Array<u64> _created_changes;
  vn::Hash<u64> _pending_destroy;
  vn::Hash<u8> _destroying;  // entities the running resolve tears down: no new modifiers
  // Modifiers.
  vn::Hash<ModifierBlocks> _modifier_blocks;  // entry order: the order types were first used
  vn::Hash<u32> _modifier_errors;             // type -> toggle
  vn::Array<ModifierEvent> _modifier_events;
  vn::Hash<u8> _pending_attach;   // keys of (entity, type)
  MultiMap<ID32> _pending_detach;  // entity -> type, each pair once
  vn::Hash<i32> _recreate;
  vn::Hash<u8> _recreate_rows;  // (type << 32 | instance) of the rows a reload detached and kept
  // Listeners.
  ListenerList<EntityEventFn> _entity_listeners;
  ListenerList<WorldEventFn> _world_listeners;
  ListenerList<SystemEventFn> _system_listeners;
  u32 _own_entity_listener = 0;
  u32 _own_world_listener = 0;
  UUID _uuid = {};
  ID32 _id = 0;
  World _handle = 0;
  u32 _render_set = 0;
  u32 _draw = 0;
  u8 _destroyed = 0;
  f64 _time = 0.0;
  f64 _rate = 1.0;
  f64 _delta = 0.0;
  parray<ScheduledWork*> _scheduled;
  vn::Array<u32> _scheduled_run;  // items that reached their count, removed at the next processing
  vn::Array<transform::TransformChange> _transform_changes;  // pending, applied by transform::sync_all
  parray<TransformListener*> _transform_listeners;
  transform::TransformSystem* _transform_system = nullptr;  // the records, made on first use
  ID32 _color_space = kColorInherit;
  ID32 _color_space_resolved = kColorSrgb;
  WorldContexts* _contexts = nullptr;  // contexts, scenes and stages, made on first use
  anim::WorldAnims* _anims = nullptr;  // animation storage (vorn.anim.cpp)
  camera::WorldCameras* _cameras = nullptr;  // cameras, made on first use (vorn.camera.cpp)
  u32 _light_bvh = 0;  // the light index, made on first use (vorn.light.cpp)
  vn::Hash<u32> _light_items;  // light entity -> its index item
  WorldRender* _render = nullptr;  // render bookkeeping, made with the render set (vorn.world.render.cpp)
  vn::Array<u32> _uis;  // the world's UI contexts (vorn.world.ui.cpp)
  parray<skin::SkinData> _skin_pool;  // skin records (vorn.world.skin.cpp)
  vn::Hash<u32> _skin_map;            // entity -> its skin record
  parray<skeleton::EntitySkeleton> _skeleton_pool;  // skeleton records (vorn.world.skeleton.cpp)
  vn::Hash<u32> _skeleton_map;                      // entity -> its skeleton record
  mesh::WorldMeshes* _meshes = nullptr;  // mesh records and generated buffers (vorn.world.mesh.cpp)
  tags::WorldTags* _tags = nullptr;        // tag lists, made on first use (vorn.world.tags.cpp)
  values::WorldValues* _values = nullptr;  // value lists, made on first use (vorn.world.values.cpp)
  parallax2D::WorldLayers* _parallax = nullptr;  // layer states, made on first use (vorn.world.parallax.cpp)
  shape::WorldShapes* _shapes = nullptr;  // shape records, made on first use (vorn.world.shape.cpp)
  text::TextWorldData* _texts = nullptr;  // text entries, made on first use (vorn.world.text.cpp)
  sprite::SpriteWorldData* _sprites = nullptr;  // sprite records, made on first use (vorn.sprite.cpp)
  tiles::TilesWorld* _tiles = nullptr;  // tilemaps, made at creation (vorn.tiles.cpp)
  Physics3DWorld* _physics3D = nullptr;  // 3D physics records, made at creation (vorn.world.physics3D.cpp)
  Physics2DData* _physics2D = nullptr;   // 2D physics state, made at creation (vorn.world.physics2D.cpp)
  u8 _no_channels_warned = 0;  // the line of a step without collision channels was written (physics)
  JointsData* _joints = nullptr;         // 2D and 3D joints, made with the first (vorn.world.physics3D.joints.cpp)
  nav::WorldNav* _nav = nullptr;  // nav records, made at creation (vorn.world.nav.cpp)
  volume::WorldVolumes* _volumes = nullptr;  // the volume index and its items, made on first use (vorn.world.volume.cpp)
  vfx::WorldVfx* _vfx = nullptr;  // vfx records, made at creation (vorn.world.vfx.system.cpp)

  explicit WorldData(vn::Allocator* a)
      : _allocator(a),
        _name(a),
        _entities(a),
        _folders(a),
        _asset_ids(a),
        _context_asset_ids(a),
        _named(a, true),
        _phases(a),
        _created(a),
        _created_changes(a),
        _pending_destroy(a),
        _destroying(a),
        _modifier_blocks(a),
        _modifier_errors(a),
        _modifier_events(a),
        _pending_attach(a),
        _pending_detach(a, false),
        _recreate(a),
        _recreate_rows(a),
        _entity_listeners(a),
        _world_listeners(a),
        _system_listeners(a),
        _scheduled(a),
        _scheduled_run(a),
        _transform_changes(a),
        _transform_listeners(a),
        _light_items(a),
        _uis(a),
        _skin_pool(a),
        _skin_map(a),
        _skeleton_pool(a),
        _skeleton_map(a) {}
};

// The record of a valid world, null otherwise.
WorldData* get_data(World world);
// The record of a world live in the array, marked destroyed or not.
WorldData* get_data_live(World world);
// The world record an entity's operations work on: null unless the entity is live and its
// world is live in the array.
WorldData* entity_world_data(Entity e);

Entity create_entity(WorldData& world, ID32 name, const UUID& uuid);
// Final teardown of one entity; appends it to out when given.
void destroy_entity(WorldData& world, Entity e, vn::Array<Entity>* out = nullptr);
bool resolve(WorldData& world);
// Rounds of modifier-event delivery in one pass, and passes of one resolve_all, before a
// feedback loop between hooks is cut off with an error.
constexpr u32 kResolveLimit = 10000;
// Resolves until a pass finds nothing, at most kResolveLimit passes; false when cut off.
bool resolve_all(WorldData& world);
// The texts of the distinct types of the events, "`a`, `b`" (for the cut-off errors).
std::string modifier_event_types(const ModifierEvent* events, u32 count);
// Removes finished scheduled items and queues the due ones (world tick).
void process_scheduled(WorldData& world);
// Frees every scheduled item without calling on_remove (world teardown).
void release_scheduled(WorldData& world);
namespace transform {
// Applies and empties the pending list (the world tick, twice in its systems and at its end).
void sync_all(WorldData& world);
// Drops the listeners (world teardown).
void release_listeners(WorldData& world);
// Frees every record (world teardown) and one entity's record (entity teardown).
void release_world(WorldData& world);
void forget_entity(WorldData& world, Entity e);
// Registers the modifier's hooks (world module start).
void init();
}  // namespace transform
void destroy_world_data(WorldData& world, bool unregister);
// Sets the effective colour space from the requested one (no message).
void resolve_color_space(WorldData& world);

// The loader of tile sets and tile visuals: each asset is its own runtime handle, nothing is
// parsed at load time.
void load_identity(ID32 type, const vn::Array<ID32>& ids);

// Bytes a world's allocator still held when its latest teardown finished with it.
u64 last_teardown_leak_bytes();

// Test support: sets the running module aside (the runtime's universe with its callbacks) so
// that a suite can build and shut down universes of its own; restore puts it back.
void* set_aside_module();
void restore_module(void* kept);

// --- modifiers, events and type order (vorn.world.modifier.cpp, vorn.world.events.cpp,
// vorn.world.order.cpp) ---------------------------------------------------------------------

// The id of a text, interned when the string table runs.
ID32 intern(const char* text);
// A profiler zone for one scope.
struct ProfileZone {
  explicit ProfileZone(const char* name);
  ~ProfileZone();
  ProfileZone(const ProfileZone&) = delete;
  ProfileZone& operator=(const ProfileZone&) = delete;
};

// The hook the script host installs to hear that the created record is ready.
const PreCreatedHook& pre_created_hook();
const ScriptedPreHook& scripted_pre_hook();
// Key of an (entity, type) pair in the pending-attach set.
u64 attach_key(Entity e, ID32 modifier);
// Queues the event through the frame's tick queue; it reaches the world's list when drained.
void push_modifier_event(WorldData& world, Entity e, ModifierEventType type, ID32 modifier, blocks::BlockInstance instance,
                         u64 change_id, ID32 change_tag);
// Appends at once, with `order` from the list's length.
void append_modifier_event(WorldData& world, ModifierEvent event);
// The types with a row of the entity and no pending detach, in type order (the entity may
// already be marked for destruction).
void attached_types(WorldData& world, Entity e, vn::Array<ID32>& out);
// Delivers the world's pending modifier events until none are left; detaches collects every
// delivered detach.
void resolve_modifiers(WorldData& world, vn::Array<ModifierEvent>& detaches);
// The world's own entity-event and world-event listeners.
void dispatch_modifier_events(World world, const vn::Array<EntityEventInfo>& events);
void modifier_initialize(WorldData& world, ID32 modifier);
void modifier_recreate(WorldData& world, ID32 modifier);
void emit_created_instance(WorldData& world, ID32 modifier, blocks::BlockStruct data, Entity e);
// Removes the listeners and blocks of every type record, and the error toggles.
void release_modifiers(WorldData& world);
// Connects the world's own listeners (world creation).
void connect_own_listeners(WorldData& world);
// Disconnects every listener (world teardown).
void release_listeners(WorldData& world);

EntityEventInfo make_entity_event(u32 kind, const vn::Array<Entity>& entities, const vn::Array<u64>& changes);
void publish_entity_events(u32 kind, const vn::Array<Entity>& entities, const vn::Array<u64>& changes);
void publish_modifier_events(const ModifierEvent* events, u32 count);
// Whether entity and modifier events are published on the world event channel (it has a handler).
bool events_published();
// The listener of a type's data rows when a change event of those rows would reach no one but
// the type's one change hook: the world's own dispatch is its only entity-event listener,
// nothing publishes the events, and the type has no other change hook. 0 otherwise. That
// hook's owner may write the rows without events (blocks::quiet_row) where the hook would drop
// the change.
u32 sole_change_listener(WorldData& world, ID32 modifier);
// Hands each event to every entity-event listener as a one-element array, then frees the
// events' sets and empties the list.
void submit_events(WorldData& world, vn::Array<EntityEventInfo>& events);
void emit_world_event(WorldData& world, const WorldEventInfo& event, f64 delta);
void emit_system_event(WorldData& world, ID32 event, ID32 modifier);

// Phases and type order.
void make_phases(WorldData& world);
void release_phases(WorldData& world);
void place_modifier(WorldData& world, ID32 modifier);
// Position of each type in the world's order; types without placement get INT32_MAX.
void modifier_positions(WorldData& world, const vn::Array<ID32>& types, vn::Array<i32>& out);
void sort_modifier_types(WorldData& world, vn::Array<ID32>& types);
void sort_modifier_event_runs(WorldData& world, vn::Array<ModifierEvent>& events);
// The block of a type's modifier asset, 0 when none.
blocks::BlockStruct modifier_asset_block(ID32 modifier);
// Defines the modifier-asset row type unless a type of that name exists.
void define_modifier_asset_block();

// --- world systems ---------------------------------------------------------------------------
// One table (vorn.world.systems.cpp) says which systems register at init, set up and release
// per-world state, and forget torn-down entities, and in which order.

void systems_register();
// Render set and draw context, made before the world is registered.
void systems_create_render(WorldData& world);
// Per-world state of the systems, made once the world is registered.
void systems_create_world(WorldData& world);
void systems_release_world(WorldData& world);
void systems_release_render(WorldData& world);
void systems_forget_entity(WorldData& world, Entity e);
// Records kept in a handle array and found through a map from entity to handle.
template <typename T>
T* keyed_find(vn::Hash<u32>& by_entity, parray<T>& pool, Entity e) {
  u32 h = vn::hash::get(by_entity, (u64)e, 0u);
  return parray<T>::valid(pool, h) ? &pool[h] : nullptr;
}
template <typename T>
T* keyed_add(vn::Hash<u32>& by_entity, parray<T>& pool, Entity e, const T& record) {
  u32 h = parray<T>::add(pool, record);
  if (!h) return nullptr;
  vn::hash::set(by_entity, (u64)e, h);
  return &pool[h];
}
// Drops the entity's record; false when it had none.
template <typename T>
bool keyed_remove(vn::Hash<u32>& by_entity, parray<T>& pool, Entity e) {
  u32 h = vn::hash::get(by_entity, (u64)e, 0u);
  vn::hash::remove(by_entity, (u64)e);
  if (!parray<T>::valid(pool, h)) return false;
  parray<T>::remove(pool, h, nullptr);
  return true;
}

// Entity -> u32 in pages by the entity's slot index, for a system that finds its record by
// entity on every call: a look-up reads the page table and one slot, and entities made in a
// row share a page's lines (a hash scatters them). Each slot keeps the whole handle, so an
// entity of an older generation finds nothing. Value 0 is "none". Pages are made at a first
// entry in their range and kept until clear.
class EntityMap {
 public:
  explicit EntityMap(vn::Allocator* a) : pages_(a, 8), allocator_(a) {}
  ~EntityMap() { clear(); }
  EntityMap(const EntityMap&) = delete;
  EntityMap& operator=(const EntityMap&) = delete;

  u32 get(Entity e) const {
    const Slot* s = slot(e);
    return s && e && s->key == e ? s->value : 0;
  }
  // Value 0 removes; false when the page could not be made (nothing changed).
  bool set(Entity e, u32 value);
  // False when the entity had no entry.
  bool remove(Entity e);
  u32 size() const { return count_; }
  void clear();
  // f(entity, value) for every entry, in slot order; f must not change the map.
  template <typename F>
  void each(F&& f) const {
    for (u64 p = 0; p < pages_.count; ++p)
      if (const Slot* page = pages_.items[p])
        for (u32 i = 0; i < kPageSlots; ++i)
          if (page[i].key) f(page[i].key, page[i].value);
  }

 private:
  static constexpr u32 kPageBits = 9;
  static constexpr u32 kPageSlots = 1u << kPageBits;
  struct Slot {
    Entity key;
    u32 value;
  };
  const Slot* slot(Entity e) const {
    const u32 i = pool::index_of(e);
    const u64 p = i >> kPageBits;
    return p < pages_.count && pages_.items[p] ? pages_.items[p] + (i & (kPageSlots - 1)) : nullptr;
  }
  vn::Array<Slot*> pages_;
  vn::Allocator* allocator_;
  u32 count_ = 0;
};

template <typename T>
T* keyed_find(const EntityMap& by_entity, parray<T>& pool, Entity e) {
  const u32 h = by_entity.get(e);
  return parray<T>::valid(pool, h) ? &pool[h] : nullptr;
}
template <typename T>
T* keyed_add(EntityMap& by_entity, parray<T>& pool, Entity e, const T& record) {
  const u32 h = parray<T>::add(pool, record);
  if (!h) return nullptr;
  if (!by_entity.set(e, h)) {
    parray<T>::remove(pool, h, nullptr);
    return nullptr;
  }
  return &pool[h];
}
template <typename T>
bool keyed_remove(EntityMap& by_entity, parray<T>& pool, Entity e) {
  const u32 h = by_entity.get(e);
  by_entity.remove(e);
  if (!parray<T>::valid(pool, h)) return false;
  parray<T>::remove(pool, h, nullptr);
  return true;
}

// Defines a system's block type from its text unless the engine's definitions have one.
void define_block_if_missing(const char* name, const char* text, u64 length);
// The info line a system logs when its modifier leaves an entity: "- detached a <what> from
// `name` (`entity`) in world `id` (`world`)".
void log_detached(WorldData& world, const char* what, Entity e);
// One line for a batch of `count` detaches whose first is `first`: the line above for one,
// "- detached N <what>s in world `id` (`world`)" for more.
void log_detached(WorldData& world, const char* what, Entity first, u32 count);
// The name text of an entity for log lines, or fallback when it is gone or has no named text.
const char* name_or(Entity e, const char* fallback);

// True when every lane is finite.
inline bool finite2(glm::vec2 v) { return std::isfinite(v.x) && std::isfinite(v.y); }
inline bool finite3(glm::vec3 v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }
inline bool finite3(glm::dvec3 v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

}  // namespace vorn::world
