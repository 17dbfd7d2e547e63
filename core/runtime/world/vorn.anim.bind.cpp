// Script bindings of animation: the classes AnimInterval and Anim of the module
// "vorn: system/anim.modifier", and Clock, answered by class name in every world module.
// Handles cross as tagged numbers (world 9, entity 10, anim 14, interval 15, clock 16); a
// wrong tag is a script error, as are a dead entity and a stopped animation.

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "core/runtime/assets/vorn.assets.h"
#include "core/runtime/core/vn/memory.h"
#include "core/runtime/core/vorn.id.h"
#include "core/runtime/script/vorn.script.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/world/vorn.anim.h"
#include "core/runtime/world/vorn.world.bind.h"
#include "core/runtime/world/vorn.world.modifier.h"

namespace vorn::world::anim {

namespace {

using core::Tag;

void anim_abort_format(WrenVM* vm, const char* format, u32 a, u32 b, const char* text) { bind::fail(vm, format, a, b, text); }

// The entity of slot 1, which must be live in a world.
bool anim_entity_arg(WrenVM* vm, Entity* out) { return bind::check_entity_arg(vm, 1, "entity", out); }

// The same for a make or a play, which an entity with a destroy request pending also fails.
bool anim_live_entity_arg(WrenVM* vm, Entity* out) {
  if (!anim_entity_arg(vm, out)) return false;
  if (entity::valid(*out)) return true;
  bind::fail(vm, "invalid or destroyed entity `%u` for arg `%s`!", *out, "entity");
  return false;
}

// The entity of slot 1 and a live animation of its world in slot 2.
bool anim_entity_and_anim(WrenVM* vm, Entity* e, u32* anim) {
  if (!anim_entity_arg(vm, e) || !bind::slot_handle(vm, 2, Tag::anim, "invalid anim", anim)) return false;
  if (!valid(*e, *anim)) {
    anim_abort_format(vm, "invalid/destroyed animation `%u` on entity `%u` for arg `%s`!", *anim, *e, "anim");
    return false;
  }
  return true;
}

// A play needs the entity's animation state; without the anim modifier it is a script error.
bool anim_can_play(WrenVM* vm, Entity e) {
  if (has(e)) return true;
  char message[4096];
  snprintf(message, sizeof(message), "entity `%u` has no anim modifier, cannot play an animation on it", e);
  script::abort_fiber(vm, message);
  return false;
}

bool anim_read_f64(WrenVM* vm, int slot, const char* role, f64* out) { return script::read_number(vm, slot, role, out); }

// A count: the number truncated to a 32-bit integer (held at its ends, NaN 0).
bool anim_read_count(WrenVM* vm, int slot, const char* role, i32* out) {
  f64 v = 0.0;
  if (!script::read_number(vm, slot, role, &v)) return false;
  *out = v != v ? 0 : v >= 2147483647.0 ? INT32_MAX : v <= -2147483648.0 ? INT32_MIN : (i32)v;
  return true;
}


void anim_return_tagged(WrenVM* vm, u32 handle, Tag tag) { wrenSetSlotDouble(vm, 0, (double)core::tag(handle, tag)); }

// --- Clock ---------------------------------------------------------------------------------

void vorn_world_Clock_create(WrenVM* vm) {
  u32 world = 0;
  f32 rate = 0.0f;
  bool paused = false;
  if (!bind::slot_world(vm, 1, &world) || !script::read_float(vm, 2, "rate", &rate) ||
      !script::read_bool(vm, 3, "paused", &paused))
    return;
  anim_return_tagged(vm, clock_create(world, rate, !paused), Tag::clock);
}

void vorn_world_Clock_time(WrenVM* vm) {
  u32 world = 0, clock = 0;
  if (!bind::slot_world(vm, 1, &world) || !bind::slot_handle(vm, 2, Tag::clock, "invalid clock", &clock))
    return;
  wrenSetSlotDouble(vm, 0, clock_time(world, clock));
}

// --- AnimInterval --------------------------------------------------------------------------

// The world and interval of slots 1 and 2. Not live (a dead world, a stale interval): no
// error, setters do nothing and getters answer 0.
bool anim_interval_args(WrenVM* vm, World* world, u32* interval, bool* live) {
  if (!bind::slot_world(vm, 1, world) ||
      !bind::slot_handle(vm, 2, Tag::interval, "invalid interval", interval))
    return false;
  *live = interval_valid(*world, *interval);
  return true;
}

void vorn_world_AnimInterval_create(WrenVM* vm) {
  u32 world = 0;
  f32 duration = 0.0f, rate = 0.0f;
  if (!bind::slot_world(vm, 1, &world) || !script::read_float(vm, 2, "duration", &duration) ||
      !script::read_float(vm, 3, "rate", &rate))
    return;
  anim_return_tagged(vm, interval_create(world, duration, rate), Tag::interval);
}

// Methods of one f32 argument that answer nothing.
template <void (*Op)(World, u32, f32)>
void anim_interval_set_f32(WrenVM* vm) {
  World w = 0;
  u32 i = 0;
  bool live = false;
  f32 v = 0.0f;
  if (!anim_interval_args(vm, &w, &i, &live) || !script::read_float(vm, 3, "value", &v)) return;
  if (live) Op(w, i, v);
}

template <typename T, T (*Op)(World, u32)>
void anim_interval_get(WrenVM* vm) {
  World w = 0;
  u32 i = 0;
  bool live = false;
  if (anim_interval_args(vm, &w, &i, &live)) wrenSetSlotDouble(vm, 0, live ? (double)Op(w, i) : 0.0);
}

void vorn_world_AnimInterval_set_play_count(WrenVM* vm) {
  World w = 0;
  u32 i = 0;
  bool live = false;
  i32 count = 0;
  if (!anim_interval_args(vm, &w, &i, &live) || !anim_read_count(vm, 3, "count", &count)) return;
  if (live) interval_set_play_count(w, i, count);
}

void vorn_world_AnimInterval_set_clock(WrenVM* vm) {
  World w = 0;
  u32 i = 0, clock = 0;
  bool live = false;
  if (!anim_interval_args(vm, &w, &i, &live) || !bind::slot_handle(vm, 3, Tag::clock, "invalid clock", &clock)) return;
  if (live) interval_set_clock(w, i, clock);
}

void vorn_world_AnimInterval_get_clock(WrenVM* vm) {
  World w = 0;
  u32 i = 0;
  bool live = false;
  if (anim_interval_args(vm, &w, &i, &live)) anim_return_tagged(vm, live ? interval_get_clock(w, i) : 0u, Tag::clock);
}

// --- Anim: lifetime and queries ------------------------------------------------------------

void vorn_world_Anim_create(WrenVM* vm) {
  Entity e = 0;
  if (anim_live_entity_arg(vm, &e)) modifier_create(core::id32(kAnimModifier), e);
}

void vorn_world_Anim_destroy(WrenVM* vm) {
  Entity e = 0;
  if (anim_entity_arg(vm, &e) && has(e)) destroy(e);
}

void vorn_world_Anim_has(WrenVM* vm) {
  Entity e = 0;
  if (anim_entity_arg(vm, &e)) wrenSetSlotBool(vm, 0, has(e));
}

void vorn_world_Anim_valid(WrenVM* vm) {
  Entity e = 0;
  u32 anim = 0;
  if (anim_entity_arg(vm, &e) && bind::slot_handle(vm, 2, Tag::anim, "invalid anim", &anim)) wrenSetSlotBool(vm, 0, valid(e, anim));
}

void vorn_world_Anim_get_source_id(WrenVM* vm) {
  Entity e = 0;
  u32 anim = 0;
  if (anim_entity_and_anim(vm, &e, &anim)) wrenSetSlotDouble(vm, 0, (double)get_source_id(e, anim));
}

void vorn_world_Anim_get_state(WrenVM* vm) {
  Entity e = 0;
  u32 anim = 0;
  if (anim_entity_and_anim(vm, &e, &anim)) wrenSetSlotDouble(vm, 0, (double)get_state(e, anim));
}

void vorn_world_Anim_get_active_anims(WrenVM* vm) {
  Entity e = 0;
  if (!anim_entity_arg(vm, &e)) return;
  vn::Array<u32> active(vn::default_allocator());
  get_active_anims(e, active);
  wrenEnsureSlots(vm, 2);
  wrenSetSlotNewList(vm, 0);
  for (u32 anim : active) {
    wrenSetSlotDouble(vm, 1, (double)core::tag(anim, Tag::anim));
    wrenInsertInList(vm, 0, -1, 1);
  }
}

// --- Anim: playing and stopping ------------------------------------------------------------

// play, blend and play_only: the asset id must be a string naming a loaded animation.
void anim_play_step(WrenVM* vm, const char* method, int offset_slot, int blend_slot, bool only) {
  Entity e = 0;
  if (!anim_live_entity_arg(vm, &e)) return;
  if (wrenGetSlotType(vm, 2) == WREN_TYPE_NULL) {
    char message[256];
    snprintf(message, sizeof(message),
             "Invalid animation asset id passed to %s, expected a string asset id, referencing an animation asset.", method);
    script::abort_fiber(vm, message);
    return;
  }
  const char* text = nullptr;
  f32 offset = 0.0f;
  f64 blend = -1.0;
  if (!script::read_string(vm, 2, "asset id", &text) || !script::read_float(vm, offset_slot, "offset", &offset) ||
      (blend_slot && !anim_read_f64(vm, blend_slot, "blend", &blend)))
    return;
  ID32 asset = strings::add(text);
  if (!assets::initialized() || !assets::get_handle(core::id32(kAnimAssetType), asset)) {
    char message[4096];
    snprintf(message, sizeof(message), "cannot find animation source `%s`, was it loaded by a parcel?", text);
    script::abort_fiber(vm, message);
    return;
  }
  if (!anim_can_play(vm, e)) return;
  u32 anim = only ? play_only(e, asset, offset) : play(e, asset, offset, blend);
  anim_return_tagged(vm, anim, Tag::anim);
}

void vorn_world_Anim_play(WrenVM* vm) { anim_play_step(vm, "play", 3, 0, false); }
void vorn_world_Anim_blend(WrenVM* vm) { anim_play_step(vm, "play", 4, 3, false); }
void vorn_world_Anim_play_only(WrenVM* vm) { anim_play_step(vm, "play_only", 3, 0, true); }

// A block or row handle: a number truncated to 0 .. 2^32 - 1; NaN, infinities, negative and
// larger values are script errors.
bool anim_read_block_handle(WrenVM* vm, int slot, const char* role, u32* out) {
  f64 v = 0.0;
  if (!script::read_number(vm, slot, role, &v)) return false;
  i64 h = 0;
  if (!script::number_to_integer(v, 0, UINT32_MAX, &h)) {
    char message[128];
    snprintf(message, sizeof(message), "%s must be a handle from 0 to 4294967295.", role);
    script::abort_fiber(vm, message);
    return false;
  }
  *out = (u32)h;
  return true;
}

void vorn_world_Anim_play_block(WrenVM* vm) {
  Entity e = 0;
  u32 block = 0, instance = 0;
  f32 offset = 0.0f;
  bool refresh = false;
  if (!anim_live_entity_arg(vm, &e) || !anim_read_block_handle(vm, 2, "block", &block) || !anim_read_block_handle(vm, 3, "instance", &instance) ||
      !script::read_float(vm, 4, "offset", &offset) || !script::read_bool(vm, 5, "refresh", &refresh) || !anim_can_play(vm, e))
    return;
  auto b = (blocks::BlockStruct)block;
  auto row = (blocks::BlockInstance)instance;
  if (!holds_anim(b, row)) {
    anim_abort_format(vm, "block `%u` row `%u` holds no animation, nothing to play for `%s`", block, instance, "play_block");
    return;
  }
  anim_return_tagged(vm, play_block(e, b, row, 0, offset, -1.0, refresh), Tag::anim);
}

void vorn_world_Anim_play_on(WrenVM* vm) {
  Entity e = 0;
  f32 offset = 0.0f;
  f64 blend = -1.0;
  if (!anim_live_entity_arg(vm, &e) || !script::read_float(vm, 2, "offset", &offset) || !anim_read_f64(vm, 3, "blend", &blend) ||
      !anim_can_play(vm, e))
    return;
  anim_return_tagged(vm, play_on(e, offset, blend), Tag::anim);
}

void vorn_world_Anim_stop(WrenVM* vm) {
  Entity e = 0;
  u32 anim = 0;
  bool reset = false;
  if (anim_entity_and_anim(vm, &e, &anim) && script::read_bool(vm, 3, "reset", &reset)) stop_anim(e, anim, reset);
}

void vorn_world_Anim_stop_all(WrenVM* vm) {
  Entity e = 0;
  bool reset = false;
  if (anim_entity_arg(vm, &e) && script::read_bool(vm, 2, "reset", &reset)) stop_all(e, reset);
}

// --- Anim: tracks --------------------------------------------------------------------------

void vorn_world_Anim_ignored(WrenVM*) {}

void vorn_world_Anim_has_track(WrenVM* vm) {
  Entity e = 0;
  u32 anim = 0;
  ID32 track = 0;
  if (anim_entity_and_anim(vm, &e, &anim) && bind::read_name(vm, 3, "track", &track)) wrenSetSlotBool(vm, 0, has_track(e, anim, track));
}

void vorn_world_Anim_track_set(WrenVM* vm) {
  Entity e = 0;
  u32 anim = 0;
  ID32 track = 0, kind = 0;
  if (!anim_entity_and_anim(vm, &e, &anim) || !bind::read_name(vm, 3, "track", &track) || !bind::read_name(vm, 4, "kind", &kind))
    return;
  if (wrenGetSlotType(vm, 5) != WREN_TYPE_NUM) return;
  if (kind == core::id32("entity")) {
    u32 target = 0;
    if (bind::slot_entity(vm, 5, &target)) track_set(e, anim, track, kind, &target);
  } else if (kind == core::id32("material")) {
    u64 v = bind::slot_tagged(vm, 5);
    if (v == 0) {
      script::abort_fiber(vm, "invalid material (null)");
    } else if (!core::check_tag(v, Tag::mat)) {
      script::abort_fiber(vm, "invalid material");
    } else {
      u32 material = (u32)v;
      track_set(e, anim, track, kind, &material);
    }
  } else {
    f64 value = wrenGetSlotDouble(vm, 5);
    track_set(e, anim, track, kind, &value);
  }
}

void vorn_world_Anim_track_set_range(WrenVM* vm) {
  Entity e = 0;
  u32 anim = 0;
  ID32 track = 0;
  f64 from = 0.0, to = 0.0;
  if (anim_entity_and_anim(vm, &e, &anim) && bind::read_name(vm, 3, "track", &track) && anim_read_f64(vm, 4, "from", &from) &&
      anim_read_f64(vm, 5, "to", &to))
    track_set_range(e, anim, track, from, to);
}

void vorn_world_Anim_track_get_range(WrenVM* vm) {
  Entity e = 0;
  u32 anim = 0;
  ID32 track = 0;
  if (!anim_entity_and_anim(vm, &e, &anim) || !bind::read_name(vm, 3, "track", &track)) return;
  AnimRange r = track_get_range(e, anim, track);
  double pair[2] = {r.from, r.to};
  script::write_number_list(vm, pair, 2);
}

void vorn_world_Anim_tracks_add(WrenVM* vm) {
  Entity e = 0;
  ID32 kind = 0;
  if (anim_entity_arg(vm, &e) && bind::read_name(vm, 2, "kind", &kind)) wrenSetSlotDouble(vm, 0, (double)tracks_add(e, kind));
}

void vorn_world_Anim_tracks_clear(WrenVM* vm) {
  Entity e = 0;
  if (anim_entity_arg(vm, &e)) tracks_clear(e);
}

// --- Anim: the animation's interval ----------------------------------------------------------

template <void (*Op)(World, u32, f32)>
void anim_own_interval_set(WrenVM* vm) {
  Entity e = 0;
  u32 anim = 0;
  f32 v = 0.0f;
  if (anim_entity_and_anim(vm, &e, &anim) && script::read_float(vm, 3, "value", &v)) Op(entity::get_world(e), get_interval(e, anim), v);
}

template <typename T, T (*Op)(World, u32)>
void anim_own_interval_get(WrenVM* vm) {
  Entity e = 0;
  u32 anim = 0;
  if (anim_entity_and_anim(vm, &e, &anim)) wrenSetSlotDouble(vm, 0, (double)Op(entity::get_world(e), get_interval(e, anim)));
}

void vorn_world_Anim_set_play_count(WrenVM* vm) {
  Entity e = 0;
  u32 anim = 0;
  i32 count = 0;
  if (anim_entity_and_anim(vm, &e, &anim) && anim_read_count(vm, 3, "count", &count))
    interval_set_play_count(entity::get_world(e), get_interval(e, anim), count);
}

void vorn_world_Anim_set_interval_time(WrenVM* vm) {
  Entity e = 0;
  u32 anim = 0;
  f32 t = 0.0f;
  if (anim_entity_and_anim(vm, &e, &anim) && script::read_float(vm, 3, "time", &t)) set_interval_time(e, anim, t);
}

void vorn_world_Anim_get_interval_time(WrenVM* vm) {
  Entity e = 0;
  u32 anim = 0;
  if (anim_entity_and_anim(vm, &e, &anim)) wrenSetSlotDouble(vm, 0, (double)get_interval_time(e, anim));
}

void vorn_world_Anim_set_persist(WrenVM* vm) {
  Entity e = 0;
  u32 anim = 0;
  bool persist = false;
  if (anim_entity_and_anim(vm, &e, &anim) && script::read_bool(vm, 3, "persist", &persist)) set_persist(e, anim, persist);
}

// --- Anim: events --------------------------------------------------------------------------

// The script function of an animation's listener, and its entry in the host's callback store
// (whose handle the script receives); both go with the last copy of the listener.
struct AnimScriptListener {
  std::shared_ptr<bind::ScriptFn> fn;
  u32 callback = 0;
  ~AnimScriptListener() {
    if (callback) script::remove_callback(callback);
  }
};

void vorn_world_Anim_on_event(WrenVM* vm) {
  Entity e = 0;
  u32 anim = 0;
  if (!anim_entity_and_anim(vm, &e, &anim)) return;
  if (wrenGetSlotType(vm, 3) != WREN_TYPE_UNKNOWN) {
    script::abort_fiber(vm, "fn must be a function.");
    return;
  }
  auto listener = std::make_shared<AnimScriptListener>();
  listener->fn = bind::hold(vm, 3, "call(_,_,_,_,_,_,_)");
  listener->callback = script::create_callback({0, 0, vm, listener->fn->function, listener->fn->call}, 0);
  u32 callback = listener->callback;
  on_event(e, anim, [listener](Entity entity, u32 handle, f64 progress, f64 value, ID32 kind, ID32 track, ID32 event) {
    bind::ScriptFn& f = *listener->fn;
    if (!f.live) return;
    wrenEnsureSlots(f.vm, 8);
    wrenSetSlotHandle(f.vm, 0, f.function);
    wrenSetSlotDouble(f.vm, 1, (double)core::tag(entity, Tag::entity));
    wrenSetSlotDouble(f.vm, 2, (double)core::tag(handle, Tag::anim));
    wrenSetSlotDouble(f.vm, 3, progress);
    wrenSetSlotDouble(f.vm, 4, value);
    wrenSetSlotDouble(f.vm, 5, (double)kind);
    wrenSetSlotDouble(f.vm, 6, (double)track);
    wrenSetSlotDouble(f.vm, 7, (double)event);
    script::call_receiver(f.vm, f.call, f.function, "vorn.script.world:wrenCall");
  });
  wrenSetSlotDouble(vm, 0, (double)callback);
}

constexpr const char* kAnimScriptModule = "vorn: system/anim.modifier";

const bind::Binding kAnimScriptRows[] = {
    {kAnimScriptModule, "AnimInterval", "create(_,_,_)", vorn_world_AnimInterval_create},
    {kAnimScriptModule, "AnimInterval", "time(_,_)", anim_interval_get<f32, interval_time>},
    {kAnimScriptModule, "AnimInterval", "set_time(_,_,_)", anim_interval_set_f32<interval_set_time>},
    {kAnimScriptModule, "AnimInterval", "set_now(_,_,_)", anim_interval_set_f32<interval_set_now>},
    {kAnimScriptModule, "AnimInterval", "set_play_count(_,_,_)", vorn_world_AnimInterval_set_play_count},
    {kAnimScriptModule, "AnimInterval", "set_clock(_,_,_)", vorn_world_AnimInterval_set_clock},
    {kAnimScriptModule, "AnimInterval", "set_rate(_,_,_)", anim_interval_set_f32<interval_set_rate>},
    {kAnimScriptModule, "AnimInterval", "set_duration(_,_,_)", anim_interval_set_f32<interval_set_duration>},
    {kAnimScriptModule, "AnimInterval", "set_start(_,_,_)", anim_interval_set_f32<interval_set_start>},
    {kAnimScriptModule, "AnimInterval", "set_end(_,_,_)", anim_interval_set_f32<interval_set_end>},
    {kAnimScriptModule, "AnimInterval", "get_now(_,_)", anim_interval_get<f32, interval_get_now>},
    {kAnimScriptModule, "AnimInterval", "get_play_count(_,_)", anim_interval_get<i32, interval_get_play_count>},
    {kAnimScriptModule, "AnimInterval", "get_clock(_,_)", vorn_world_AnimInterval_get_clock},
    {kAnimScriptModule, "AnimInterval", "get_rate(_,_)", anim_interval_get<f32, interval_get_rate>},
    {kAnimScriptModule, "AnimInterval", "get_duration(_,_)", anim_interval_get<f32, interval_get_duration>},
    {kAnimScriptModule, "AnimInterval", "get_start(_,_)", anim_interval_get<f32, interval_get_start>},
    {kAnimScriptModule, "AnimInterval", "get_end(_,_)", anim_interval_get<f32, interval_get_end>},

    {kAnimScriptModule, "Anim", "create(_)", vorn_world_Anim_create},
    {kAnimScriptModule, "Anim", "destroy(_)", vorn_world_Anim_destroy},
    {kAnimScriptModule, "Anim", "has(_)", vorn_world_Anim_has},
    {kAnimScriptModule, "Anim", "valid(_,_)", vorn_world_Anim_valid},
    {kAnimScriptModule, "Anim", "get_source_id(_,_)", vorn_world_Anim_get_source_id},
    {kAnimScriptModule, "Anim", "get_state(_,_)", vorn_world_Anim_get_state},
    {kAnimScriptModule, "Anim", "get_active_anims(_)", vorn_world_Anim_get_active_anims},
    {kAnimScriptModule, "Anim", "play(_,_,_)", vorn_world_Anim_play},
    {kAnimScriptModule, "Anim", "blend(_,_,_,_)", vorn_world_Anim_blend},
    {kAnimScriptModule, "Anim", "play_only(_,_,_)", vorn_world_Anim_play_only},
    {kAnimScriptModule, "Anim", "play_block(_,_,_,_,_)", vorn_world_Anim_play_block},
    {kAnimScriptModule, "Anim", "play_on(_,_,_)", vorn_world_Anim_play_on},
    {kAnimScriptModule, "Anim", "stop(_,_,_)", vorn_world_Anim_stop},
    {kAnimScriptModule, "Anim", "stop_all(_,_)", vorn_world_Anim_stop_all},
    {kAnimScriptModule, "Anim", "create_track(_,_,_,_)", vorn_world_Anim_ignored},
    {kAnimScriptModule, "Anim", "track_set_channel_(_,_,_,_,_,_,_)", vorn_world_Anim_ignored},
    {kAnimScriptModule, "Anim", "has_track(_,_,_)", vorn_world_Anim_has_track},
    {kAnimScriptModule, "Anim", "track_set(_,_,_,_,_)", vorn_world_Anim_track_set},
    {kAnimScriptModule, "Anim", "track_set_range(_,_,_,_,_)", vorn_world_Anim_track_set_range},
    {kAnimScriptModule, "Anim", "track_get_range(_,_,_)", vorn_world_Anim_track_get_range},
    {kAnimScriptModule, "Anim", "tracks_add_(_,_)", vorn_world_Anim_tracks_add},
    {kAnimScriptModule, "Anim", "tracks_clear(_)", vorn_world_Anim_tracks_clear},
    {kAnimScriptModule, "Anim", "set_play_count(_,_,_)", vorn_world_Anim_set_play_count},
    {kAnimScriptModule, "Anim", "set_rate(_,_,_)", anim_own_interval_set<interval_set_rate>},
    {kAnimScriptModule, "Anim", "set_start(_,_,_)", anim_own_interval_set<interval_set_start>},
    {kAnimScriptModule, "Anim", "set_end(_,_,_)", anim_own_interval_set<interval_set_end>},
    {kAnimScriptModule, "Anim", "get_play_count(_,_)", anim_own_interval_get<i32, interval_get_play_count>},
    {kAnimScriptModule, "Anim", "get_rate(_,_)", anim_own_interval_get<f32, interval_get_rate>},
    {kAnimScriptModule, "Anim", "get_duration(_,_)", anim_own_interval_get<f32, interval_get_duration>},
    {kAnimScriptModule, "Anim", "get_start(_,_)", anim_own_interval_get<f32, interval_get_start>},
    {kAnimScriptModule, "Anim", "get_end(_,_)", anim_own_interval_get<f32, interval_get_end>},
    {kAnimScriptModule, "Anim", "set_interval_time(_,_,_)", vorn_world_Anim_set_interval_time},
    {kAnimScriptModule, "Anim", "get_interval_time(_,_)", vorn_world_Anim_get_interval_time},
    {kAnimScriptModule, "Anim", "set_persist(_,_,_)", vorn_world_Anim_set_persist},
    {kAnimScriptModule, "Anim", "on_event(_,_,_)", vorn_world_Anim_on_event},

    // Clock is answered by class name in every world module.
    {nullptr, "Clock", "create(_,_,_)", vorn_world_Clock_create},
    {nullptr, "Clock", "time(_,_)", vorn_world_Clock_time},
};

struct AnimScriptRowsInstaller {
  AnimScriptRowsInstaller() { bind::add_bindings(kAnimScriptRows, sizeof(kAnimScriptRows) / sizeof(kAnimScriptRows[0])); }
};
AnimScriptRowsInstaller g_anim_script_rows_installer;

}  // namespace

}  // namespace vorn::world::anim
