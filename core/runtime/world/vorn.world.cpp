// The world module and its worlds, in this order: module state, init and shutdown with the
// project-configuration listener, world creation, destruction, resolve and teardown, then
// the world accessors (ids, tags, phases, clock, colour space).

#include "core/runtime/world/vorn.world.h"

#include <cstdio>
#include <cstring>
#include <string>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "core/runtime/assets/vorn.assets.h"
#include "core/runtime/core/vn/assert.h"
#include "core/runtime/core/vn/memory.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/blocks/vorn.blocks.h"
#include "core/runtime/vorn.config.h"
#include "core/runtime/profiler/vorn.profiler.h"
#include "core/runtime/vorn.runtime.h"
#include "core/runtime/wire/vorn.wire.h"
#include "core/runtime/world/ui/vorn.world.ui.h"
#include "core/runtime/world/vorn.anim.h"
#include "core/runtime/world/vorn.light.h"
#include "core/runtime/world/mesh/vorn.world.volume.h"
#include "core/runtime/world/vorn.world.context.internal.h"
#include "core/runtime/world/physics/vorn.world.physics.h"
#include "core/runtime/world/vfx/vorn.world.vfx.system.h"

namespace vorn::world {

namespace {

struct WorldModule {
  vn::Allocator* allocator = nullptr;
  Universe* universe = nullptr;
  ScriptedPreHook scripted_pre;
  PreCreatedHook pre_created;
  u32 end_tick = 0;
  u32 sync_tick = 0;  // "world.transform.sync": every world's transform changes before a render frame
  i32 config_listener = 0;
  u64 teardown_leak_bytes = 0;
  void* physics = nullptr;  // the physics module's state while this module is set aside
};
WorldModule g_world;

constexpr const char* kCreatedChannel = "vorn.world.created";
constexpr const char* kDestroyedChannel = "vorn.world.destroyed";
constexpr const char* kColorSpaceChannel = "vorn.world.color_space";

// Short-lived working lists.
vn::Allocator* work() { return vn::scratch_allocator() ? (vn::Allocator*)vn::scratch_allocator() : vn::default_allocator(); }

void send_world(const char* channel, u64 payload) {
  if (wire::running()) wire::send(wire::make_id(channel), payload, 0, 0, 0);
}

// Copies of the live world handles in array order: walks never see the array change.
void world_handles(vn::Array<World>& out) {
  for (u32 d = 1; d < (u32)g_world.universe->_worlds._items.count; ++d) vn::array::push(out, g_world.universe->_worlds.handle_at(d));
}

void register_identity_loader(const char* type_name) {
  if (!assets::initialized()) return;
  ID32 type = strings::add(type_name);
  if (assets::has_loader(type)) return;
  assets::register_loader(type, [](ID32 type, const vn::Array<ID32>& rows, const vn::Array<ID32>&, ID32) {
    load_identity(type, rows);
  });
}

// A change of the "vorn.project" configuration re-resolves every world's colour space.
void on_config_change(u64, u32 block, u32 instance) {
  if (!g_world.universe || !blocks::valid_block(block) || !blocks::valid_instance(block, instance)) return;
  i32 f = blocks::get_field_index(block, core::id32("config_id"));
  if (f < 0 || blocks::field_value(block, instance, f).as.id_32 != core::id32("vorn.project")) return;
  vn::Array<World> worlds(work());
  world_handles(worlds);
  for (World w : worlds)
    if (WorldData* wd = get_data_live(w)) resolve_color_space(*wd);
  send_world(kColorSpaceChannel, 0);
}

}  // namespace

// --- module -------------------------------------------------------------------------------

void load_identity(ID32 type, const vn::Array<ID32>& ids) {
  for (ID32 asset : ids) assets::set_handle(type, asset, asset);
}

Universe* universe() { return g_world.universe; }
vn::Allocator* get_allocator() { return g_world.universe ? g_world.allocator : nullptr; }
u64 last_teardown_leak_bytes() { return g_world.teardown_leak_bytes; }

void* set_aside_module() {
  WorldModule* kept = new WorldModule(std::move(g_world));
  g_world = WorldModule();
  // The script hooks are the process's, not the module's: they stay in place.
  g_world.scripted_pre = kept->scripted_pre;
  g_world.pre_created = kept->pre_created;
  kept->physics = physics::detail::set_aside_state();
  return kept;
}

void restore_module(void* kept) {
  if (!kept) return;
  physics::detail::restore_state(((WorldModule*)kept)->physics);
  ScriptedPreHook scripted_pre = std::move(g_world.scripted_pre);
  PreCreatedHook pre_created = std::move(g_world.pre_created);
  g_world = std::move(*(WorldModule*)kept);
  g_world.scripted_pre = std::move(scripted_pre);
  g_world.pre_created = std::move(pre_created);
  g_world.physics = nullptr;
  delete (WorldModule*)kept;
}

void set_scripted_pre_hook(ScriptedPreHook hook) { g_world.scripted_pre = std::move(hook); }
void set_pre_created_hook(PreCreatedHook hook) { g_world.pre_created = std::move(hook); }
const PreCreatedHook& pre_created_hook() { return g_world.pre_created; }
const ScriptedPreHook& scripted_pre_hook() { return g_world.scripted_pre; }

Universe* init() {
  if (g_world.universe) {
    spdlog::error("vorn / world / init while a universe exists, ignored\n");
    return nullptr;
  }
  g_world.allocator = vn::create_scoped("world", __FILE__, __LINE__);
  g_world.universe = new Universe(g_world.allocator);
  define_modifier_asset_block();
  register_identity_loader("vorn: type/tiles.visual.asset");
  register_identity_loader("vorn: type/tiles.asset");
  register_scene_loaders();
  systems_register();
  // Each callback serves the universe it was made for (a suite may set the module aside).
  Universe* u = g_world.universe;
  if (wire::running())
    g_world.config_listener = wire::connect(wire::make_id("vorn.config.change"), [u](u64 handle, u32 block, u32 instance) {
                                if (u == g_world.universe) on_config_change(handle, block, instance);
                              }).id;
  if (frame::ticks_initialized())
    g_world.end_tick = frame::tick_before(
        frame::kSectionEnd,
        [u](double) {
          if (u == g_world.universe) before_end();
        },
        0.0f);
  if (frame::ticks_initialized())
    g_world.sync_tick = frame::tick_before(
        frame::kSectionVisual,
        [u](double) {
          if (u != g_world.universe) return;
          vn::Array<World> worlds(work());
          world_handles(worlds);
          for (World w : worlds) transform::sync_world(w);
        },
        0.0f);
  return g_world.universe;
}

void shutdown(Universe* u) {
  VORN_ASSERT_MSG(u != nullptr, "The universe has potentially been destroyed already!");
  if (!u || u != g_world.universe) return;
  {
    vn::Array<World> worlds(work());
    world_handles(worlds);
    for (World w : worlds)
      if (WorldData* wd = get_data_live(w)) destroy_world_data(*wd, false);
  }
  if (g_world.config_listener && wire::running()) wire::disconnect(g_world.config_listener);
  if (g_world.end_tick && frame::ticks_initialized()) frame::tick_off(g_world.end_tick);
  if (g_world.sync_tick && frame::ticks_initialized()) frame::tick_off(g_world.sync_tick);
  g_world.config_listener = 0;
  g_world.end_tick = 0;
  g_world.sync_tick = 0;
  ui::release_universe(*u);
  anim::release_universe(*u);
  light::shutdown_system();
  volume::shutdown_system();
  physics::shutdown();
  vfx::shutdown();
  delete u;
  g_world.universe = nullptr;
  vn::destroy_scoped(g_world.allocator);
  g_world.allocator = nullptr;
}

// --- lookup -------------------------------------------------------------------------------

WorldData* get_data_live(World world) {
  if (!g_world.universe || !parray<WorldData*>::valid(g_world.universe->_worlds, world)) return nullptr;
  return g_world.universe->_worlds[world];
}

WorldData* get_data(World world) {
  WorldData* wd = get_data_live(world);
  return wd && !wd->_destroyed ? wd : nullptr;
}

bool valid(World world) { return get_data(world) != nullptr; }

// --- creation -----------------------------------------------------------------------------

World create(ID32 id) {
  Universe* u = g_world.universe;
  if (!u) {
    spdlog::error("vorn / world / create before init, ignored\n");
    return 0;
  }
  vn::Allocator* a = vn::create_scoped("world", __FILE__, __LINE__);
  WorldData* wd = VN_NEW_TAG(g_world.allocator, "create", WorldData, a);
  wd->_uuid = core::uuid_random();
  systems_create_render(*wd);
  wd->_id = id;
  World handle = parray<WorldData*>::add(u->_worlds, wd);
  if (!handle) {
    spdlog::error("vorn / world / no room for another world\n");
    systems_release_render(*wd);
    VN_DELETE(g_world.allocator, wd);
    vn::destroy_scoped(a);
    return 0;
  }
  wd->_handle = handle;
  resolve_color_space(*wd);
  vn::hash::set(u->_id_world, id, handle);
  vn::hash::set(u->_world_id, handle, id);

  const char* id_text = strings::initialized() ? strings::get(id) : "<unknown>";
  std::string name = fmt::format("world '{}' {}", id_text ? id_text : "<unknown>", handle);
  vn::array::append(wd->_name, name.c_str(), name.size() + 1);
  // The label outlives the record by a moment (the allocator's leak report): it owns its text.
  a->name = [name]() { return name.c_str(); };

  if (u->_default_world == 0) u->_default_world = handle;
  make_phases(*wd);
  connect_own_listeners(*wd);
  systems_create_world(*wd);
  send_world(kCreatedChannel, handle);
  return handle;
}

// --- destruction --------------------------------------------------------------------------

void destroy(World world) {
  WorldData* wd = get_data(world);
  if (!wd) return;
  vn::Array<Entity> entities(work());
  for (auto& e : wd->_entities) vn::array::push(entities, (Entity)e.key);
  for (Entity e : entities) entity::destroy(e);
  wd->_destroyed = 1;
}

void clear(World world) {
  WorldData* wd = get_data(world);
  if (!wd) return;
  vn::Array<Entity> entities(work());
  for (auto& e : wd->_entities)
    if (!g_world.universe->_entity_notes.has(e.key, kKeepNote)) vn::array::push(entities, (Entity)e.key);
  for (Entity e : entities) entity::destroy(e);
}

bool resolve(World world) {
  WorldData* wd = get_data(world);
  return wd ? resolve(*wd) : false;
}

bool resolve(WorldData& wd) {
  if (wd._created.count == 0 && wd._modifier_events.count == 0 && vn::hash::size(wd._pending_destroy) == 0) return false;
  profiler::push("world.resolve");
  EntityPool& pool = g_world.universe->_entity_pool;
  World world = wd._handle;
  vn::Allocator* a = g_world.allocator;

  profiler::push("world.resolve.direct_gather");
  vn::Array<Entity> direct(a);
  vn::Array<u64> direct_changes(a);
  // The requests are lifted here, so the entities read as valid in their own detach hooks and
  // destroy listeners; meanwhile _destroying keeps new modifiers off them.
  {
    vn::Array<Entity> stale(a);
    for (auto& p : wd._pending_destroy) {
      if (pool::live(pool, (Entity)p.key)) {
        vn::array::push(direct, (Entity)p.key);
        vn::array::push(direct_changes, p.value);
      } else {
        vn::array::push(stale, (Entity)p.key);
      }
    }
    for (Entity e : stale) vn::hash::remove(wd._pending_destroy, e);
    for (Entity e : direct) {
      vn::hash::remove(wd._pending_destroy, e);
      vn::hash::set(wd._destroying, e, (u8)1);
    }
  }
  profiler::pop();

  // A context root stands for every entity of its context; the detaches of their modifiers
  // are queued before anything is delivered.
  vn::Array<Entity> destroyed(a), unloaded(a);
  vn::Array<u64> destroyed_changes(a), unloaded_changes(a);
  expand_destroyed(wd, direct, direct_changes, destroyed, destroyed_changes, unloaded, unloaded_changes);
  {
    vn::Array<ID32> types(a);
    for (u32 i = 0; i < destroyed.count; ++i) {
      Entity e = destroyed.items[i];
      vn::array::clear(types);
      attached_types(wd, e, types);
      for (ID32 t : types) {
        ModifierBlocks record = modifier::get_blocks(world, t);
        append_modifier_event(wd, ModifierEvent{e, destroyed_changes.items[i], core::random_id32(), ModifierEventType::detach, t,
                                                blocks::get_instance(record.data, e), 0, 0, 0, 0, 0});
      }
    }
  }

  profiler::push("world.resolve.events_gather");
  vn::Array<EntityEventInfo> events(a);
  if (wd._created.count) {
    profiler::push("world.resolve.events_gather.created");
    vn::array::push(events, make_entity_event(kEntityCreate, wd._created, wd._created_changes));
    publish_entity_events(kEntityCreate, wd._created, wd._created_changes);
    vn::array::clear(wd._created);
    vn::array::clear(wd._created_changes);
    submit_events(wd, events);
    profiler::pop();
  }
  vn::Array<ModifierEvent> detaches(a);
  if (get_data_live(world)) resolve_modifiers(wd, detaches);
  if (destroyed.count && get_data_live(world)) {
    profiler::push("world.resolve.events_gather.destroyed");
    vn::array::push(events, make_entity_event(kEntityDestroy, destroyed, destroyed_changes));
    publish_entity_events(kEntityDestroy, destroyed, destroyed_changes);
    submit_events(wd, events);
    profiler::pop();
  }
  if (get_data_live(world)) submit_load_events(wd, events, unloaded, unloaded_changes);
  profiler::pop();

  if (get_data_live(world)) {
    profiler::push("world.resolve.destroy_modifiers");
    u64 counter = blocks::get_current_change_id();
    for (const ModifierEvent& d : detaches) {
      vn::hash::remove(wd._pending_attach, attach_key(d.entity, d.modifier));
      ModifierBlocks record = modifier::get_blocks(world, d.modifier);
      if (!record.data || !blocks::valid_block(record.data) || !blocks::valid_instance(record.data, d.instance)) continue;
      // A type being recreated keeps its rows, except a row that a newer row of the same
      // entity has replaced: that one goes, so no entity is left with two.
      if (vn::hash::get(wd._recreate, d.modifier, 0) > 0 && blocks::get_instance(record.data, d.entity) == d.instance) {
        vn::hash::set(wd._recreate_rows, (u64)d.modifier << 32 | d.instance, (u8)1);
        continue;
      }
      blocks::set_current_change_id(d.change_id);
      blocks::remove(record.data, d.instance, d.change_tag);
    }
    blocks::set_current_change_id(counter);
    profiler::pop();
  }

  profiler::push("world.resolve.destroy_entity");
  for (Entity e : direct) {
    if (!pool::live(pool, e)) continue;
    WorldData* owner = get_data_live(entity::get_world(e));
    if (owner) destroy_entity(*owner, e);
  }
  if (get_data_live(world))
    for (Entity e : direct) {
      vn::hash::remove(wd._pending_destroy, e);
      vn::hash::remove(wd._destroying, e);
    }
  profiler::pop();

  if (get_data_live(world) && vn::hash::size(wd._recreate)) {
    profiler::push("world.resolve.recreate_modifiers");
    vn::Array<ID32> types(a);
    for (auto& r : wd._recreate) vn::array::push(types, (ID32)r.key);
    vn::hash::clear(wd._recreate);
    for (ID32 t : types) modifier_recreate(wd, t);
    profiler::pop();
  }

  profiler::push("world.resolve.process_tick_queue");
  if (frame::ticks_initialized()) frame::flush_tick_queue();
  profiler::pop();
  profiler::pop();
  return true;
}

bool resolve_all(WorldData& wd) {
  for (u32 pass = 0; pass < kResolveLimit; ++pass)
    if (!resolve(wd)) return true;
  spdlog::error("vorn / world / resolve of world `{}` hit max `{}` passes and bailed, likely a hook feedback loop; left pending: {} creations, {} destroy requests, modifier types {}\n",
                wd._handle, kResolveLimit, wd._created.count, vn::hash::size(wd._pending_destroy), modifier_event_types(wd._modifier_events.items, (u32)wd._modifier_events.count));
  return false;
}

void before_end() { process_pending_destroys(); }

void process_pending_destroys() {
  if (!g_world.universe) return;
  profiler::push("world.before.end");
  vn::Array<World> worlds(work());
  vn::Array<World> destroyed(work());
  world_handles(worlds);
  for (World w : worlds) {
    WorldData* wd = get_data_live(w);
    if (!wd) continue;
    if (wd->_destroyed) {
      vn::array::push(destroyed, w);
      continue;
    }
    resolve_all(*wd);
  }
  for (World w : destroyed) {
    WorldData* wd = get_data_live(w);
    if (!wd) continue;
    wd->_destroyed = 0;
    resolve_all(*wd);
    destroy_world_data(*wd, true);
  }
  profiler::pop();
}

void destroy_world_data(WorldData& wd, bool unregister) {
  Universe* u = g_world.universe;
  World handle = wd._handle;
  send_world(kDestroyedChannel, handle);
  emit_world_event(wd, WorldEventInfo{handle, kWorldTornDown, 0}, 0.0);

  // Entities go at once: a request would leave their handles live with no world to resolve them.
  vn::Array<Entity> entities(g_world.allocator);
  for (auto& e : wd._entities) vn::array::push(entities, (Entity)e.key);
  for (Entity e : entities) destroy_entity(wd, e);
  release_contexts(wd);

  release_scheduled(wd);
  transform::release_listeners(wd);
  systems_release_world(wd);
  systems_release_render(wd);
  release_modifiers(wd);
  release_listeners(wd);
  release_phases(wd);
  vn::array::clear(wd._modifier_events);
  u->_world_tags.erase(handle);
  if (unregister && parray<WorldData*>::valid(u->_worlds, handle)) parray<WorldData*>::remove(u->_worlds, handle, nullptr);
  if (vn::hash::get(u->_id_world, wd._id, (World)0) == handle) vn::hash::remove(u->_id_world, wd._id);
  vn::hash::remove(u->_world_id, handle);

  vn::Allocator* a = wd._allocator;
  VN_DELETE(g_world.allocator, &wd);
  u64 left = a->total_allocated();
  g_world.teardown_leak_bytes = left == vn::kSizeUnknown ? 0 : left;
  if (g_world.teardown_leak_bytes) spdlog::warn("vorn / world / teardown left {} bytes in `{}`\n", g_world.teardown_leak_bytes, a->name ? a->name() : "world");
  vn::destroy_scoped(a);
}

// --- ids, default, list, tags, phases ---------------------------------------------------

World from_id(ID32 id) {
  if (!g_world.universe) return 0;
  World w = vn::hash::get(g_world.universe->_id_world, id, (World)0);
  return valid(w) ? w : 0;
}

bool exists(ID32 id) { return from_id(id) != 0; }

ID32 get_id(World world) { return g_world.universe ? vn::hash::get(g_world.universe->_world_id, world, (ID32)0) : 0; }

void set_id(World world, ID32 id) {
  if (!get_data_live(world)) return;
  vn::hash::set(g_world.universe->_id_world, id, world);
  vn::hash::set(g_world.universe->_world_id, world, id);
}

World get_default() { return g_world.universe ? g_world.universe->_default_world : 0; }

void set_default(World world) {
  if (g_world.universe) g_world.universe->_default_world = world;
}

void list(vn::Array<World>& out) {
  if (!g_world.universe) return;
  for (auto& e : g_world.universe->_world_id)
    if (valid((World)e.key)) vn::array::push(out, (World)e.key);
}

void tag_add(World world, ID32 tag) {
  if (!get_data_live(world) || g_world.universe->_world_tags.has(world, tag)) return;
  g_world.universe->_world_tags.insert(world, tag);
}

bool tag_remove(World world, ID32 tag) { return g_world.universe && g_world.universe->_world_tags.remove(world, tag); }

bool tag_has(World world, ID32 tag) { return g_world.universe && g_world.universe->_world_tags.has(world, tag); }

void get_phases(World world, vn::Array<ID32>& out) {
  if (WorldData* wd = get_data(world))
    for (const WorldPhase& p : wd->_phases) vn::array::push(out, p.name);
}

// --- clock ----------------------------------------------------------------------------------

f64 get_time(World world) {
  WorldData* wd = get_data(world);
  return wd ? wd->_time : 0.0;
}

void set_time(World world, f64 time) {
  if (WorldData* wd = get_data(world)) wd->_time = time;
}

f64 get_rate(World world) {
  WorldData* wd = get_data(world);
  return wd ? wd->_rate : 0.0;
}

void set_rate(World world, f64 rate) {
  if (WorldData* wd = get_data(world)) wd->_rate = rate;
}

f64 get_delta(World world) {
  WorldData* wd = get_data(world);
  return wd ? wd->_delta : 0.0;
}

f64 advance_clock(World world, f64 dt) {
  WorldData* wd = get_data(world);
  if (!wd) return 0.0;
  // Two rounded steps: the time moves by exactly the delta every system of the tick reads.
  wd->_delta = dt * wd->_rate;
  wd->_time = wd->_time + wd->_delta;
  return wd->_delta;
}

// --- colour space -------------------------------------------------------------------------

UUID color_space_channel() {
  static const UUID channel = wire::make_id(kColorSpaceChannel);
  return channel;
}

void resolve_color_space(WorldData& wd) {
  if (wd._color_space != kColorInherit) {
    wd._color_space_resolved = wd._color_space;
    return;
  }
  wd._color_space_resolved = config::initialized() ? config::get_option(kProjectColorSpaceKey, kColorSrgb) : kColorSrgb;
}

void set_color_space(World world, ID32 space) {
  WorldData* wd = get_data(world);
  if (!wd) return;
  wd->_color_space = space;
  resolve_color_space(*wd);
  if (wire::running()) wire::send(color_space_channel(), world, 0, 0, 0);
}

ID32 get_color_space(World world) {
  WorldData* wd = get_data(world);
  return wd ? wd->_color_space : 0;
}

ID32 get_color_space_resolved(World world) {
  WorldData* wd = get_data(world);
  return wd ? wd->_color_space_resolved : 0;
}

}  // namespace vorn::world
