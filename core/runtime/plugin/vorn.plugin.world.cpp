// The world plugin tables: "world_anim" (clocks, intervals and the animations of entities over
// the entry points of vorn.anim.plugin.h), "world" (ids, tags, phases, ticks, time, listeners,
// scheduled callbacks, the render set), "world_camera" (projections, matrices, frusta,
// conversions, default and debug cameras), "world_entity" (names, UUIDs, notes, contexts,
// addresses), "world_modifier" (types and their hooks), "world_prototype" and "world_scene".
// Listeners, schedules, animation listeners and hooks a plugin hands in are its registrations
// while the engine holds them (the guard inside each wrapper forgets them when the engine drops
// it; the plugin's unload removes or silences what is left). A null function is accepted with
// one warning and never called.

#include <cstddef>
#include <unordered_map>

#include <spdlog/spdlog.h>

#include "core/runtime/core/vorn.id.h"
#include "core/runtime/core/vorn.set.h"
#include "core/runtime/plugin/vorn.plugin.h"
#include "core/runtime/plugin/vorn.plugin.tables.h"
#include "core/runtime/world/vorn.anim.h"
#include "core/runtime/world/vorn.anim.plugin.h"
#include "core/runtime/world/vorn.camera.h"
#include "core/runtime/world/vorn.world.context.h"
#include "core/runtime/world/vorn.world.duplicate.h"
#include "core/runtime/world/vorn.world.h"
#include "core/runtime/world/vorn.world.modifier.h"
#include "core/runtime/world/vorn.world.plugin.h"
#include "core/runtime/world/vorn.world.render.h"
#include "core/runtime/world/vorn.world.scene.h"
#include "core/runtime/world/vorn.world.tick.h"

namespace vorn::plugin {

namespace {

namespace wo = vorn::world;

static_assert(core::id32("world_anim") == VN_WORLD_ANIM_ID && core::id32("world") == VN_WORLD_ID &&
              core::id32("world_camera") == VN_WORLD_CAMERA_ID && core::id32("world_entity") == VN_WORLD_ENTITY_ID &&
              core::id32("world_modifier") == VN_WORLD_MODIFIER_ID && core::id32("world_prototype") == VN_WORLD_PROTOTYPE_ID &&
              core::id32("world_scene") == VN_WORLD_SCENE_ID);
static_assert(sizeof(vnWorldEventInfo) == sizeof(wo::WorldEventInfo) &&
              offsetof(vnWorldEventInfo, kind) == offsetof(wo::WorldEventInfo, kind) &&
              offsetof(vnWorldEventInfo, modifier) == offsetof(wo::WorldEventInfo, modifier));
static_assert(sizeof(vnWorldPhase) == 32 && offsetof(vnWorldPhase, on) == 8 && offsetof(vnWorldPhase, after) == 24);

// --- world_anim ---------------------------------------------------------------------------------

u32 anim_interval_world(vnAnimInterval interval) { return (u32)interval; }
u32 anim_interval_handle(vnAnimInterval interval) { return (u32)(interval >> 32); }

// Output ranges from the capacity arrays: the count first, then the items.
void anim_list_out(vnRange* out, u32 entity, u32 (*fn)(u32, u32*, u32), const char* entry) {
  collect<u32>(out, entry, [&](vn::Array<u32>& items) {
    u32 n = fn(entity, nullptr, 0);
    vn::array::resize(items, n);
    fn(entity, items.items, n);
  });
}

// An animation's events reach its listener through the frame's queue: a call queued before the
// plugin's unload must not run its function, so unload marks the listener's guard dead first.
struct AnimGuard;
std::unordered_map<u64, AnimGuard*>& anim_guards() {
  static auto* map = new std::unordered_map<u64, AnimGuard*>();
  return *map;
}
u64 anim_key(u32 entity, u32 anim) { return (u64)entity << 32 | anim; }
void remove_anim_listener(u32 entity, u32 anim);

struct AnimGuard : HeldGuard {
  bool alive = true;
  AnimGuard(u32 entity) : HeldGuard(remove_anim_listener, entity) {}
  ~AnimGuard() {
    auto it = anim_guards().find(anim_key(owner, handle));
    if (handle && it != anim_guards().end() && it->second == this) anim_guards().erase(it);
  }
};

void remove_anim_listener(u32 entity, u32 anim) {
  auto it = anim_guards().find(anim_key(entity, anim));
  if (it != anim_guards().end()) it->second->alive = false;
  world_anim_on_event(entity, anim, nullptr, nullptr);
}

void anim_listen(vnEntity entity, vnAnim anim, vnAnimEventFn fn, void* user) {
  if (!fn) {
    warn_null_callback("world_anim_on_event");
    world_anim_on_event(entity, anim, nullptr, nullptr);
    return;
  }
  if (!wo::anim::valid(entity, anim)) return;
  auto guard = std::make_shared<AnimGuard>(entity);
  wo::anim::on_event(entity, anim, [fn, user, guard](wo::Entity e, u32 a, f64 progress, f64 value, ID32 kind, ID32 track, ID32 event) {
    if (guard->alive) fn(e, a, progress, value, kind, track, event, user);
  });
  keep_registration(guard, (const void*)fn, anim);
  if (guard->handle) anim_guards()[anim_key(entity, anim)] = guard.get();
}

// --- world ----------------------------------------------------------------------------------------

void remove_world_listener(u32 world, u32 handle) { wo::off_event(world, handle); }
void remove_world_system_listener(u32 world, u32 handle) { wo::off_register_system(world, handle); }
void remove_world_schedule(u32 world, u32 handle) { wo::unschedule(world, handle); }

vnHandle32 world_listen(vnWorld world, vnWorldEventFn fn, void* user) {
  if (!fn) warn_null_callback("world_on_event");
  auto guard = held_guard(remove_world_listener, world);
  u32 h = wo::on_event(world, [fn, user, guard](wo::World w, const wo::WorldEventInfo& info, f64 time) {
    if (fn) fn(w, (const vnWorldEventInfo*)&info, time, user);
  });
  keep_registration(guard, (const void*)fn, h);
  return h;
}

vnHandle32 world_listen_systems(vnWorld world, vnWorldSystemFn fn, void* user) {
  if (!fn) warn_null_callback("world_on_register_system");
  auto guard = held_guard(remove_world_system_listener, world);
  u32 h = wo::on_register_system(world, [fn, user, guard](wo::World w, ID32 event, ID32 modifier) {
    if (fn) fn(w, event, modifier, user);
  });
  keep_registration(guard, (const void*)fn, h);
  return h;
}

// The on-remove holds the guard too: a schedule without a tick function is still tracked for it.
vnHandle32 world_schedule_entry(vnWorld world, double interval, int count, vnWorldTickFn tick, void* tick_user,
                                vnWorldRemoveFn on_remove, void* remove_user, void* user) {
  if (!tick) warn_null_callback("world_schedule");
  auto guard = held_guard(remove_world_schedule, world);
  wo::ScheduledRemoveFn removed;
  if (on_remove) removed = [on_remove, remove_user, guard](void* data) { on_remove(data, remove_user); };
  u32 h = wo::schedule(world, interval, count, [tick, tick_user, guard] {
    if (tick) tick(tick_user);
  }, std::move(removed), user);
  keep_registration(guard, tick ? (const void*)tick : (const void*)on_remove, h);
  return h;
}

vnWorldPhase world_phase(vnWorld world, vnID32 name) {
  wo::PhaseLists p = wo::create_phase(world, name);
  return vnWorldPhase{p.name, 0, p.on, p.before, p.after};
}

// --- world_camera -------------------------------------------------------------------------------

namespace cam = vorn::world::camera;

vnFloat3 screen_to_world(vnEntity camera, vnFloat2 point, vnFloat2 size, vnFloat3* direction) {
  glm::vec3 origin(0.0f), dir = direction ? v3(*direction) : glm::vec3(0.0f);
  cam::screen_point_to_world(camera, v2(point), v2(size), origin, dir);
  if (direction) *direction = f3(dir);
  return f3(origin);
}

void cull_stats(vnEntity camera, int* first, int* second) {
  u32 counts[2] = {first ? (u32)*first : 0u, second ? (u32)*second : 0u};
  cam::get_cull_stats(camera, counts);
  if (first) *first = (int)counts[0];
  if (second) *second = (int)counts[1];
}

// --- world_entity -------------------------------------------------------------------------------

namespace en = vorn::world::entity;

static_assert(sizeof(vnEntityLink) == 16 && offsetof(vnEntityLink, entity) == 8 && sizeof(vnUUID) == sizeof(core::UUID));

template <typename Fill>
void entities_out(vnRange* out, const char* entry, Fill fill) {
  collect<wo::Entity>(out, entry, fill);
}

template <typename Fill>
void address_out(vnRange* out, const char* entry, Fill fill) {
  collect<core::UUID>(out, entry, fill);
}

// An address range read in; a refused one finds nothing.
wo::Entity addressed(const vnRange* address, const char* entry, wo::Entity (*find)(wo::Entity, const vn::Array<core::UUID>&),
                     wo::Entity from) {
  vn::Array<core::UUID> path = temp_array<core::UUID>();
  return copy_in(address, path, entry) && path.count ? find(from, path) : 0;
}

void visual_obb(vnEntity e, vnRange* out) {
  vn::Array<glm::vec3> points = temp_array<glm::vec3>();
  en::get_visual_obb(e, points);
  points_out(out, "world_entity_get_visual_obb", points);
}

// --- world_modifier -----------------------------------------------------------------------------

static_assert(sizeof(vnModifierBlocks) == sizeof(wo::ModifierBlocks) &&
              offsetof(vnModifierBlocks, shared_block) == offsetof(wo::ModifierBlocks, shared) &&
              offsetof(vnModifierBlocks, block) == offsetof(wo::ModifierBlocks, data));
static_assert(sizeof(vnEventSets) == sizeof(wo::EventSets) && offsetof(vnEventSets, sets) == offsetof(wo::EventSets, owner) &&
              offsetof(vnEventSets, entity) == offsetof(wo::EventSets, columns) + 4 * wo::EventSets::entity &&
              offsetof(vnEventSets, path) == offsetof(wo::EventSets, columns) + 4 * wo::EventSets::field_path &&
              offsetof(vnEventSets, shared) == offsetof(wo::EventSets, columns) + 4 * wo::EventSets::shared);

using HookRegister = void (*)(ID32, wo::ModifierHookFn);

void hook(HookRegister to, vnID32 modifier, vnModifierHookFn fn, void* user, const char* entry) {
  add_hook((const void*)fn, entry, [&](const std::shared_ptr<HookGuard>& guard) {
    to(modifier, [fn, user, guard](wo::World w, blocks::BlockStruct block, const wo::EventSets& sets) {
      if (fn && guard->alive) fn(w, block, (const vnEventSets*)&sets, user);
    });
  });
}

void tick_hook(vnID32 modifier, vnModifierTickFn fn, void* user) {
  add_hook((const void*)fn, "world_modifier_on_tick", [&](const std::shared_ptr<HookGuard>& guard) {
    wo::modifier::on_tick(modifier, [fn, user, guard](wo::World w, blocks::BlockStruct block, const wo::EventSets& sets, double dt) {
      if (fn && guard->alive) fn(w, block, (const vnEventSets*)&sets, dt, user);
    });
  });
}

vnHandle32 attached_set(vnEntity e) {
  vn::Array<ID32> types = temp_array<ID32>();
  wo::modifier_get_attached(e, types);
  u32 s = set::create(0);
  for (ID32 t : types) set::add(s, t);
  return s;
}

}  // namespace

const vnWorldAnimTable* world_anim_table(u32 version) {
  static const vnWorldAnimTable table = {
      [](vnWorld w, float rate, int flags) -> vnHandle32 { return world_clock_create(w, rate, (flags & 1) != 0); },
      [](vnWorld w, vnHandle32 clock) { return world_clock_time(w, clock); },
      [](vnWorld w, vnHandle32 clock) { return world_clock_delta(w, clock); },
      [](vnWorld w, double duration, double rate) -> vnHandle32 { return world_interval_create(w, (f32)duration, (f32)rate); },
      [](vnAnimInterval i) { world_interval_destroy(anim_interval_world(i), anim_interval_handle(i)); },
      [](vnAnimInterval i) -> double { return world_interval_time(anim_interval_world(i), anim_interval_handle(i)); },
      [](vnAnimInterval i, float v) { world_interval_set_time(anim_interval_world(i), anim_interval_handle(i), v); },
      [](vnAnimInterval i, float v) { world_interval_set_now(anim_interval_world(i), anim_interval_handle(i), v); },
      [](vnAnimInterval i, int v) { world_interval_set_play_count(anim_interval_world(i), anim_interval_handle(i), v); },
      [](vnAnimInterval i, vnHandle32 v) { world_interval_set_clock(anim_interval_world(i), anim_interval_handle(i), v); },
      [](vnAnimInterval i, float v) { world_interval_set_rate(anim_interval_world(i), anim_interval_handle(i), v); },
      [](vnAnimInterval i, float v) { world_interval_set_duration(anim_interval_world(i), anim_interval_handle(i), v); },
      [](vnAnimInterval i, float v) { world_interval_set_start(anim_interval_world(i), anim_interval_handle(i), v); },
      [](vnAnimInterval i, float v) { world_interval_set_end(anim_interval_world(i), anim_interval_handle(i), v); },
      [](vnAnimInterval i) { return world_interval_get_now(anim_interval_world(i), anim_interval_handle(i)); },
      [](vnAnimInterval i) -> int { return world_interval_get_play_count(anim_interval_world(i), anim_interval_handle(i)); },
      [](vnAnimInterval i) -> vnHandle32 { return world_interval_get_clock(anim_interval_world(i), anim_interval_handle(i)); },
      [](vnAnimInterval i) { return world_interval_get_rate(anim_interval_world(i), anim_interval_handle(i)); },
      [](vnAnimInterval i) { return world_interval_get_duration(anim_interval_world(i), anim_interval_handle(i)); },
      [](vnAnimInterval i) { return world_interval_get_start(anim_interval_world(i), anim_interval_handle(i)); },
      [](vnAnimInterval i) { return world_interval_get_end(anim_interval_world(i), anim_interval_handle(i)); },
      world_anim_create,
      world_anim_destroy,
      world_anim_has,
      world_anim_valid,
      world_anim_play_on,
      world_anim_play,
      [](vnEntity e, vnID32 asset, vnBlockStruct block, vnBlockInstance instance, float rate, double start, bool only) -> vnAnim {
        return world_anim_play_block(e, block, instance, asset, rate, start, only);
      },
      world_anim_play_only,
      world_anim_stop,
      world_anim_stop_all,
      world_anim_has_track,
      world_anim_track_set_range,
      [](vnEntity e, vnAnim a, vnID32 track) {
        vnDouble2 r{0.0, 0.0};
        world_anim_track_get_range(e, a, track, &r.x, &r.y);
        return r;
      },
      [](vnEntity e, vnAnim a, vnID32 track, vnID32 key, const void* value) { world_anim_track_set(e, a, track, key, value); },
      [](vnEntity e, const vnRange* ids) {
        vn::Array<u32> list = temp_array<u32>();
        if (copy_in(ids, list, "world_anim_set_list")) world_anim_set_auto_play(e, list.items, (u32)list.count);
      },
      [](vnEntity e, vnRange* out) { anim_list_out(out, e, world_anim_get_auto_play, "world_anim_get_list"); },
      [](vnEntity e, vnRange* out) { anim_list_out(out, e, world_anim_get_auto_played, "world_anim_get_list_other"); },
      world_anim_clear_active,
      [](vnEntity e, vnRange* out) { anim_list_out(out, e, world_anim_get_active, "world_anim_get_active_anims"); },
      world_anim_get_source_id,
      [](vnEntity e, vnAnim a) -> int { return (int)(i8)world_anim_get_state(e, a); },
      world_anim_set_play_count,
      world_anim_set_rate,
      world_anim_set_duration,
      world_anim_set_start,
      world_anim_set_end,
      world_anim_get_play_count,
      world_anim_set_interval_time,
      world_anim_set_persist,
      world_anim_get_interval_time,
      world_anim_get_rate,
      world_anim_get_duration,
      world_anim_get_start,
      world_anim_get_end,
      anim_listen,
      world_anim_tracks_add,
      world_anim_tracks_clear,
  };
  return version == 0 ? &table : nullptr;
}

const vnWorldTable* world_table(u32 version) {
  static const vnWorldTable table = {
      [](vnID32 id) -> vnWorld { return wo::create(id); },
      [](vnWorld w) { wo::destroy(w); },
      [](vnWorld w) { return wo::valid(w); },
      [](vnID32 id) { return wo::exists(id); },
      [](vnWorld w, vnID32 id) { wo::set_id(w, id); },
      [](vnWorld w) -> vnID32 { return wo::get_id(w); },
      [](vnID32 id) -> vnWorld { return wo::from_id(id); },
      [](vnWorld w) { wo::clear(w); },
      [](vnWorld w) -> vnWorld { return wo::duplicate(w); },
      [](vnWorld w) { wo::set_default(w); },
      []() -> vnWorld { return wo::get_default(); },
      [](vnWorld w, vnID32 tag) { wo::tag_add(w, tag); },
      [](vnWorld w, vnID32 tag) { wo::tag_remove(w, tag); },
      [](vnWorld w, vnID32 tag) { return wo::tag_has(w, tag); },
      world_phase,
      [](vnWorld w, vnRange* out) { collect<ID32>(out, "world_get_phases", [&](vn::Array<ID32>& a) { wo::get_phases(w, a); }); },
      [](vnWorld w, vnID32 phase, vnID32 list, vnRange* out) {
        collect<ID32>(out, "world_get_phase_modifiers", [&](vn::Array<ID32>& a) { wo::get_phase_modifiers(w, phase, list, a); });
      },
      [](vnWorld w, vnRange* out) {
        collect<ID32>(out, "world_get_sorted_modifiers", [&](vn::Array<ID32>& a) { wo::get_sorted_modifiers(w, a); });
      },
      [](vnWorld w, vnID32 placement, vnID32 section, int order) { world_request_tick(w, placement, section, order); },
      [](vnWorld w) { return world_tick_systems(w); },
      [](vnWorld w, vnRange* out) {
        collect<wo::Entity>(out, "world_get_scene_roots", [&](vn::Array<wo::Entity>& a) { wo::get_scene_roots(w, a); });
      },
      [](vnWorld w, bool visible) { wo::set_visible(w, visible); },
      [](vnWorld w) { return wo::get_rate(w); },
      [](vnWorld w, double rate) { wo::set_rate(w, rate); },
      [](vnWorld w) { return wo::get_time(w); },
      [](vnWorld w, double time) { wo::set_time(w, time); },
      [](vnWorld w) { return wo::get_delta(w); },
      world_listen,
      [](vnWorld w, vnHandle32 h) { wo::off_event(w, h); },
      world_listen_systems,
      [](vnWorld w, vnHandle32 h) { wo::off_register_system(w, h); },
      world_schedule_entry,
      [](vnWorld w, vnHandle32 h) { return wo::unschedule(w, h); },
      [](vnWorld w) -> vnHandle32 { return wo::get_render_set(w); },
      [](vnWorld w, vnEntity e, bool visible, vnID32 reason) { wo::render_set_visible(w, e, visible, reason); },
      [](vnWorld w, vnEntity e, vnID32 reason) { return wo::render_get_visible(w, e, reason); },
      [](vnWorld w, vnEntity e) { return wo::render_get_visible(w, e); },
      [](vnWorld w, vnHandle32 item, vnEntity e) { wo::render_set_add(w, item, e); },
      [](vnWorld w, vnHandle32 item, vnEntity e) { wo::render_set_remove(w, item, e); },
      [](vnWorld w, vnHandle32 item) -> vnEntity { return wo::render_get_entity(w, item); },
      [](vnWorld w, vnEntity e) -> vnHandle32 { return wo::render_get_entity_set(w, e); },
  };
  return version == 0 ? &table : nullptr;
}

const vnWorldCameraTable* world_camera_table(u32 version) {
  static const vnWorldCameraTable table = {
      [](vnEntity e) -> vnHandle32 { return cam::create(e); },
      [](vnEntity e) { cam::destroy(e); },
      [](vnEntity e) { return cam::has(e); },
      [](vnEntity e) -> vnHandle32 { return cam::get(e); },
      [](vnEntity c, vnFloat4x4 view) { cam::set_view(c, m4(view)); },
      [](vnEntity c, float fov, int source) { cam::set_fov_vertical(c, fov, source); },
      [](vnEntity c, float left, float top, float right, float bottom, float near, float far) {
        cam::set_ortho(c, left, top, right, bottom, near, far);
      },
      [](vnEntity c, float zoom, int source) { cam::set_zoom2D(c, zoom, source); },
      [](vnEntity c) { return cam::get_zoom2D(c); },
      [](vnEntity c, float x, float y, float width, float height, float near, float far, int source) {
        cam::set2D(c, x, y, width, height, near, far, source);
      },
      [](vnEntity c, float fov, float aspect, float near, float far, int source) { cam::set3D(c, fov, aspect, near, far, source); },
      [](vnEntity c, uint8_t face) { cam::set_cube_facing(c, (i8)face); },
      [](vnEntity c) -> vnHandle32 { return cam::get_render_view(c); },
      cull_stats,
      [](vnEntity c, vnRange* out) {
        vn::Array<glm::vec3> corners = temp_array<glm::vec3>();
        cam::get_frustum(c, corners);
        points_out(out, "camera_get_frustum", corners);
      },
      [](vnEntity c, float near, float far, vnRange* out) {
        vn::Array<glm::vec3> corners = temp_array<glm::vec3>();
        cam::get_frustum(c, near, far, corners);
        points_out(out, "camera_get_frustum_range", corners);
      },
      [](vnEntity c) -> int { return (int)cam::get_kind(c); },
      [](vnEntity c, vnFloat3 eye, vnFloat3 target, vnFloat3 up) { cam::look_at(c, v3(eye), v3(target), v3(up)); },
      [](vnWorld w, vnEntity c) { cam::set_default(w, c); },
      [](vnWorld w) -> vnEntity { return cam::get_default(w); },
      [](vnWorld w, vnID32 slot, vnEntity c) { cam::set_default_for(w, slot, c); },
      [](vnWorld w, vnID32 slot) -> vnEntity { return cam::get_default_for(w, slot); },
      [](vnWorld w, double delta) { cam::debug_tick(w, delta); },
      [](vnWorld w, bool on) { cam::enable_debug(w, on); },
      [](vnWorld w, bool on) { cam::debug_activate(w, on); },
      [](vnWorld w) { return cam::debug_active(w); },
      [](vnWorld w) -> vnEntity { return cam::get_debug_camera(w); },
      [](vnWorld w, float speed, float factor, int a, int b) { cam::debug_set_options(w, speed, factor, a, b); },
      screen_to_world,
      [](vnEntity c, vnFloat3 p, vnFloat2 size) { return f3(cam::world_point_to_screen(c, v3(p), v2(size))); },
      [](vnEntity c, vnFloat3 p) { return f3(cam::world_point_to_view(c, v3(p))); },
      [](vnEntity c, vnFloat3 p) { return f3(cam::view_point_to_world(c, v3(p))); },
      [](vnEntity c, vnFloat3 p) { return f3(cam::world_point_to_clip(c, v3(p))); },
      [](vnEntity c, vnFloat3 p) { return f3(cam::clip_point_to_world(c, v3(p))); },
      [](vnEntity c, vnFloat3 p, vnFloat4x4 view) { return f3(cam::clip_point_to_world_with(c, v3(p), m4(view))); },
  };
  return version == 0 ? &table : nullptr;
}

const vnWorldEntityTable* world_entity_table(u32 version) {
  static const vnWorldEntityTable table = {
      [](vnWorld w) -> vnEntity { return en::create(w); },
      [](vnWorld w, vnID32 name) -> vnEntity { return en::create_named(w, name); },
      [](vnWorld w, vnID32 name, vnUUID uuid) -> vnEntity { return en::create_with_uuid(w, name, uuid_in(uuid)); },
      [](vnEntity e, vnWorld w, uint32_t) -> vnEntity { return en::duplicate(e, w, 0); },
      [](vnEntity e) { en::destroy(e); },
      [](vnEntity e) { return en::valid(e); },
      [](vnEntity e) { return en::valid_handle(e); },
      [](vnEntity e) -> vnWorld { return en::get_world(e); },
      [](vnUUID uuid) -> vnEntity { return en::get(uuid_in(uuid)); },
      [](vnWorld w, vnID32 name) -> vnEntity { return en::get_named(w, name); },
      [](vnEntity c, vnID32 name) -> vnEntity { return en::get_named_in(c, name); },
      [](vnWorld w, vnID32 name, vnRange* out) {
        entities_out(out, "world_entity_get_named_all", [&](vn::Array<wo::Entity>& a) { en::get_named_all(w, name, a); });
      },
      [](vnEntity c, vnID32 name, vnRange* out) {
        entities_out(out, "world_entity_get_named_all_in", [&](vn::Array<wo::Entity>& a) { en::get_named_all_in(c, name, a); });
      },
      [](vnEntity e) -> vnID32 { return en::get_name(e); },
      [](vnEntity e) { return en::name_string(e); },
      [](vnEntity e, vnID32 name) { en::set_name(e, name); },
      [](vnEntity e) { return uuid_out(en::get_uuid(e)); },
      [](vnEntity e, const char* text) { en::set_uuid(e, text); },
      [](vnEntity e) -> uint64_t { return en::uuid_key(e); },
      [](vnEntity e) -> vnID32 { return en::get_folder(e); },
      [](vnEntity e, vnID32 folder) { en::set_folder(e, folder); },
      [](vnEntity e) { return en::get_asset_id(e); },
      [](vnEntity e, const char* text) { en::set_asset_id(e, text); },
      [](vnEntity e, vnID32 note) { en::note_add(e, note); },
      [](vnEntity e, vnID32 note) { en::note_remove(e, note); },
      [](vnEntity e, vnID32 note) { return en::note_has(e, note); },
      [](vnEntity e, vnRange* out) { collect<ID32>(out, "world_entity_notes", [&](vn::Array<ID32>& a) { en::notes(e, a); }); },
      [](vnEntity e) -> uint32_t { return (uint32_t)en::get_context_type(e); },
      [](vnEntity e) { return uuid_out(en::get_context_instance_uuid(e)); },
      [](vnEntity e) { return uuid_out(en::get_context_data_uuid(e)); },
      [](vnEntity e, vnEntity c) { en::init_into_context(e, c); },
      [](vnEntity e, vnEntity c, vnUUID uuid) { en::init_into_context(e, c, uuid_in(uuid)); },
      [](vnEntity e) -> vnHandle32 { return en::get_context(e); },
      [](vnEntity e) -> vnEntity { return en::get_context_origin(e); },
      [](vnEntity e) -> vnID32 { return en::get_context_id(e); },
      [](vnEntity e, vnRange* out) {
        entities_out(out, "world_entity_list_context_all", [&](vn::Array<wo::Entity>& a) { en::list_context_all(e, a); });
      },
      [](vnEntity e, vnRange* out) {
        entities_out(out, "world_entity_list_context_direct", [&](vn::Array<wo::Entity>& a) { en::list_context_direct(e, a); });
      },
      [](vnEntity e) -> vnHandle32 { return en::list_context_modifiers_created(e); },
      [](vnEntity e, vnEntity rel, vnRange* out) {
        address_out(out, "world_entity_get_context_address", [&](vn::Array<core::UUID>& a) { en::get_context_address(e, rel, a); });
      },
      [](vnEntity e, vnRange* out) {
        address_out(out, "world_entity_get_origin_address", [&](vn::Array<core::UUID>& a) { en::get_origin_address(e, a); });
      },
      [](vnEntity e, vnEntity rel, vnRange* out) {
        address_out(out, "world_entity_get_relative_address", [&](vn::Array<core::UUID>& a) { en::get_relative_address(e, rel, a); });
      },
      [](vnEntity rel, const vnRange* address) -> vnEntity {
        return addressed(address, "world_entity_get_addressed", en::get_addressed, rel);
      },
      [](vnEntityLink link, vnEntity rel) -> vnEntity { return en::resolve_link(link.address, (wo::Entity)link.entity, rel); },
      [](vnEntity root, const vnRange* address) -> vnEntity {
        return addressed(address, "world_entity_get_addressed_in", en::get_addressed_in, root);
      },
      [](vnEntity e, const vnRange* address) -> vnEntity {
        return addressed(address, "world_entity_get_addressed_context", en::get_addressed_context, e);
      },
      [](vnEntity e, vnEntity other) { return en::get_context_is_direct(e, other); },
      [](vnEntity e) { return en::get_context_asset_id(e); },
      [](vnEntity e, const char* text) { en::set_context_asset_id(e, text); },
      visual_obb,
  };
  return version == 0 ? &table : nullptr;
}

const vnWorldModifierTable* world_modifier_table(u32 version) {
  static const vnWorldModifierTable table = {
      [](vnWorld w, vnID32 m) {
        wo::ModifierBlocks b = wo::modifier::get_blocks(w, m);
        vnModifierBlocks out;
        memcpy((void*)&out, &b, sizeof out);
        return out;
      },
      attached_set,
      [](vnWorld w, vnBlockStruct block) -> vnID32 { return wo::get_modifier_id(w, block); },
      [](vnID32 m, vnEntity e) { wo::modifier_create(m, e); },
      []() -> vnHandle32 { return wo::modifier_take_created(); },
      [](vnID32 m, vnEntity e) { return wo::modifier_has(m, e, false); },
      [](vnID32 m, vnEntity e) { wo::modifier_destroy(m, e); },
      [](vnID32 m, vnModifierHookFn fn, void* user) { hook(wo::modifier::on_attach, m, fn, user, "world_modifier_on_attach"); },
      [](vnID32 m, vnModifierHookFn fn, void* user) { hook(wo::modifier::on_detach, m, fn, user, "world_modifier_on_detach"); },
      [](vnID32 m, vnModifierHookFn fn, void* user) { hook(wo::modifier::on_pre, m, fn, user, "world_modifier_on_pre"); },
      [](vnID32 m, vnModifierHookFn fn, void* user) { hook(wo::modifier::on_changed, m, fn, user, "world_modifier_on_changed"); },
      tick_hook,
      [](vnWorld w, vnID32 m) { return wo::modifier_has_error(w, m); },
      [](vnWorld w, vnID32 m, vnID32 key) { return wo::modifier_has_error(w, m, key); },
      [](vnWorld w, vnID32 m, vnID32 key, bool on) { wo::modifier_set_error(w, m, key, on); },
  };
  return version == 0 ? &table : nullptr;
}

const vnWorldPrototypeTable* world_prototype_table(u32 version) {
  static const vnWorldPrototypeTable table = {
      [](vnWorld w, vnHandle32 p) -> vnEntity { return wo::prototype::create(w, p); },
      [](vnWorld w, vnHandle32 p, vnEntity into, vnID32 name, vnUUID uuid, vnID32 context_name) -> vnEntity {
        return wo::prototype::create_into(w, p, into, name, uuid_in(uuid), context_name);
      },
      [](vnWorld w, vnHandle32 p, vnEntity into, vnID32 name, vnID32 context_name) -> vnEntity {
        return wo::prototype::create_detached(w, p, into, name, context_name);
      },
  };
  return version == 0 ? &table : nullptr;
}

const vnWorldSceneTable* world_scene_table(u32 version) {
  static const vnWorldSceneTable table = {
      [](vnWorld w, vnHandle32 scene) -> vnEntity { return wo::scene::load(w, scene); },
      [](vnWorld w, vnHandle32 scene) { return wo::scene::loaded(w, scene); },
  };
  return version == 0 ? &table : nullptr;
}

}  // namespace vorn::plugin
