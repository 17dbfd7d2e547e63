#pragma once

// Animation in worlds: clocks and intervals (a clock reading turned into a normalised time),
// animation sources parsed from block rows, the track kinds that turn a track's values into
// effects, the playing animations of entities and the per-tick evaluation. Each world keeps
// its records in a `WorldAnims`; everything runs on the main thread.

#include <functional>

#include "core/runtime/core/vn/array.h"
#include "core/runtime/core/vn/hash.h"
#include "core/runtime/core/vn/parray.h"
#include "core/runtime/blocks/vorn.blocks.h"
#include "core/runtime/world/vorn.world.h"

namespace vorn::world {
struct WorldData;
struct Universe;
}

namespace vorn::world::anim {

// --- clocks and intervals ------------------------------------------------------------------

struct Clock {
  f64 time = 0.0;
  f64 prev_time = 0.0;
  f32 rate = 0.0f;
  u8 running = 0;  // multiplier of each advance
};

// While `rate` is not 0, `now` is the clock time at which play began; while it is 0, the
// frozen position in plays (whole plays done plus the fraction of the current one).
struct AnimInterval {
  f64 now = 0.0;
  f64 duration = 1.0;
  f32 rate = 1.0f;
  f32 start = 0.0f;
  f32 end = 0.0f;
  i32 play_count = 1;  // 0 or less repeats endlessly
  u32 clock = 0;       // 0 reads the world's time
};

u32 clock_create(World world, f32 rate, bool running);
f64 clock_time(World world, u32 clock);
f64 clock_prev_time(World world, u32 clock);
void clock_advance(Clock& clock, f64 dt);

u32 interval_create(World world, f32 duration, f32 rate);
void interval_destroy(World world, u32 interval);
// The world is live and the handle is 0 (the placeholder) or a live interval of it. The other
// operations assume both; bindings and plugins ask first.
bool interval_valid(World world, u32 interval);
f32 interval_time(World world, u32 interval);
void interval_set_time(World world, u32 interval, f32 value);
void interval_set_now(World world, u32 interval, f32 offset);
void interval_set_play_count(World world, u32 interval, i32 count);
void interval_set_clock(World world, u32 interval, u32 clock);
void interval_set_rate(World world, u32 interval, f32 rate);
void interval_set_duration(World world, u32 interval, f32 duration);
void interval_set_start(World world, u32 interval, f32 start);
void interval_set_end(World world, u32 interval, f32 end);
f32 interval_get_now(World world, u32 interval);
i32 interval_get_play_count(World world, u32 interval);
u32 interval_get_clock(World world, u32 interval);
f32 interval_get_rate(World world, u32 interval);
f32 interval_get_duration(World world, u32 interval);
f32 interval_get_start(World world, u32 interval);
f32 interval_get_end(World world, u32 interval);

// The time an interval reads (its clock's or the world's), rounded to f32.
f64 interval_clock_time(WorldData& world, const AnimInterval& interval);
// The normalised time at clock time `time`: 0 to 1 within one play of the default range.
// A zero duration reads as a play that ends at once (an endless one never ends).
f32 interval_eval(f64 time, const AnimInterval& interval);
// Places the interval so that it reads `t` at clock time `time`, keeping its completed plays.
void interval_place(AnimInterval& interval, f64 time, f32 t, f64 plays);

// --- sources and track kinds ---------------------------------------------------------------

constexpr const char* kAnimAssetType = "vorn: type/anim.asset";
constexpr const char* kAnimModifier = "vorn: system/anim.modifier";
constexpr const char* kModifierTrackKind = "vorn: type/anim/modifier.anim_track";
constexpr const char* kMaterialTrackKind = "vorn: type/anim/material.anim_track";
// The block type of the anim asset's rows, also the shape of an inline animation (defined by
// the engine when missing).
inline constexpr char kAnimAssetBlockText[] = R"(block = {
  types = [
    { name = "Key" fields = [
        { name = "time" type = "number" }
        { name = "value" type = "number" }
        { name = "slope_in" type = "number" }
        { name = "weight_in" type = "number" }
        { name = "slope_out" type = "number" }
        { name = "weight_out" type = "number" }
        { name = "interpolation" type = "id32" default = "curve" }
      ] }
    { name = "Event" fields = [
        { name = "time" type = "number" }
        { name = "id" type = "number" }
      ] }
    { name = "Track" fields = [
        { name = "id" type = "id32" default = "track" }
        { name = "kind" type = "asset" }
        { name = "interpolation" type = "id32" default = "curve" }
        { name = "tick_event" type = "boolean" default = false }
        { name = "range" type = "f64vec2" default = [0 1] }
        { name = "keys" type = "[.Key]" }
        { name = "events" type = "[.Event]" }
        { name = "settings" type = "object" }
      ] }
  ]
  fields = [
    { name = "fps" type = "number" default = 30 }
    { name = "rate" type = "number" default = 1 }
    { name = "play_count" type = "number" default = 1 }
    { name = "loop" type = "boolean" default = false }
    { name = "tracks" type = "[.Track]" }
  ]
})";
// An animation plays at most this many tracks; a source with more is refused.
constexpr u32 kMaxTracks = 16;

struct AnimKey {
  f64 time = 0.0;
  f64 value = 0.0;
  f32 slope_in = 0.0f;
  f32 weight_in = 0.0f;
  f32 slope_out = 0.0f;
  f32 weight_out = 0.0f;
  ID32 interpolation = 0;  // "curve", "linear", "discrete" or "unknown" (the track's)
};

struct AnimEvent {
  f64 time = 0.0;
  i32 id = 0;
};

struct AnimTrack {
  ID32 id = 0;
  ID32 kind = 0;
  ID32 interpolation = 0;
  u32 notify = 0;
  f64 range[2] = {0.0, 1.0};
  vn::Array<AnimKey> keys;
  vn::Array<AnimEvent> events;
  blocks::BlockStruct settings = 0;
  blocks::BlockInstance settings_instance = 0;
  explicit AnimTrack(vn::Allocator* a) : keys(a, 8), events(a, 8) {}
};

struct AnimSource {
  u32 id = 0;  // asset id, 0 for any other block
  f32 fps = 30.0f;
  f32 rate = 1.0f;
  i32 play_count = 1;
  vn::Array<AnimTrack*> tracks;
  explicit AnimSource(vn::Allocator* a) : tracks(a, 8) {}
};

// One track output of one tick, handed to the track's kind.
struct AnimSample {
  Entity entity;
  u32 anim;
  ID32 track_id;
  ID32 track_kind;
  f64 progress;
  f64 value;
  f64 delta;
  f64 weight;  // blend-in weight 0..1, -1 without blend
  struct AnimCallbacks* callbacks;
  void* track_data;
};

using TrackParseFn = void* (*)(WorldData& world, blocks::BlockStruct settings, vn::Allocator* allocator, Entity entity,
                               vn::Array<AnimKey>& keys, f64 blend);
using TrackTickFn = void (*)(WorldData& world, const vn::Array<AnimSample>& samples);
using TrackResetFn = void (*)(WorldData& world, Entity entity, void* data);
using TrackDestroyFn = void (*)(WorldData& world, vn::Allocator* allocator, Entity entity, void* data);
using TrackRetargetFn = i32 (*)(WorldData& world, Entity entity, void* data, ID32 what, const void* value);

struct AnimTrackType {
  TrackParseFn parse = nullptr;
  TrackTickFn tick = nullptr;
  TrackResetFn reset = nullptr;
  TrackDestroyFn destroy = nullptr;
  TrackRetargetFn retarget = nullptr;
};

// Replaces the kind's functions (null ones too).
void register_track_type(ID32 kind, TrackParseFn parse, TrackTickFn tick, TrackResetFn reset, TrackDestroyFn destroy,
                         TrackRetargetFn retarget);
// The kind's functions, all null when it is not registered.
AnimTrackType track_type(ID32 kind);

// Parses one block row; never null (an invalid row gives the defaults and no tracks).
AnimSource* parse_anim(vn::Allocator* allocator, blocks::BlockStruct block, blocks::BlockInstance instance, ID32 id);
// Frees a source and its tracks with the allocator it was parsed with.
void free_source(vn::Allocator* allocator, AnimSource* source);
// Makes the source the current one of the asset. Animations playing the replaced source move
// to the new one when their world handles the asset-change batch (at once in a world without
// a handler); the replaced source is freed once no world plays it.
void define_anim(ID32 id, AnimSource* source);
// The current source of the asset, parsed from its row when none is defined.
AnimSource* find_anim(ID32 id);
// Whether the row of the block is one an animation can be read from: a live row of a block
// with the array field "tracks".
bool holds_anim(blocks::BlockStruct block, blocks::BlockInstance instance);
// The asset's source, or for asset id 0 the world's cached source of the block row (parsed
// again with refresh); null for a row that holds no animation.
AnimSource* get_source(WorldData& world, blocks::BlockStruct block, blocks::BlockInstance instance, ID32 id, bool refresh);
// Control points of the Bezier segment from a to b: start, outgoing handle, end, incoming
// handle, as (time, value) pairs.
void key_segment(const AnimKey& a, const AnimKey& b, f32 out[8]);
// The value of a track at time t, mapped into the output range.
f64 track_value(const AnimTrack& track, f64 t, f64 from, f64 to);
// Frees the universe's track kinds and asset sources (universe shutdown).
void release_universe(Universe& u);
// Registers the modifier and material track kinds (each world creation).
void register_builtin_tracks();
// Defines the settings block types of the modifier and material kinds, each named as its kind,
// unless a module defined them first (system registration).
void define_track_settings();
// Writes a value at a field path of a row as a transient change; nothing for a dead row.
void modifier_track_write(blocks::BlockStruct block, blocks::BlockInstance instance, const blocks::BlockFieldPath& path,
                          const blocks::BlockFieldValue& value);

// --- playback ------------------------------------------------------------------------------

using AnimEventFn = std::function<void(Entity entity, u32 anim, f64 progress, f64 value, ID32 kind, ID32 track, ID32 event)>;
struct AnimCallbacks {
  AnimEventFn fn;
};

struct AnimRange {
  f64 from = 0.0;
  f64 to = 1.0;
};

struct AnimActive {
  u32 handle = 0;
  u32 interval = 0;
  Entity entity = 0;
  u8 state = 0;  // 1 playing, 5 persistent, 2-4 the end steps
  f64 blend = -1.0;
  f64 blend_left = 0.0;
  u8 start_sent = 0;
  AnimRange ranges[kMaxTracks] = {};
  AnimEvent next_event[kMaxTracks] = {};
  AnimCallbacks* callbacks = nullptr;
  AnimSource* source = nullptr;
  void* track_data[kMaxTracks] = {};
};

struct AnimItem {
  Entity entity = 0;
  vn::Array<u32> active;
  vn::Array<ID32> play;
  vn::Array<u32> auto_played;
  explicit AnimItem(vn::Allocator* a) : active(a, 4), play(a, 4), auto_played(a, 4) {}
};

struct WorldAnims {
  parray<AnimInterval> intervals;
  parray<Clock> clocks;
  vn::Hash<u32> _items;  // entity -> handle in item_pool
  parray<AnimItem*> item_pool;
  vn::Hash<AnimSource*> source_cache;  // (block << 32 | instance) -> source
  vn::Array<u64> pending;              // entity | inline block << 32
  parray<AnimActive> active;
  vn::Array<AnimSource*> retired;  // earlier parses of refreshed block rows, freed with the world
  i32 asset_change = 0;            // wire connection of the asset-change handler, 0 without one
  vn::Array<u32> stop_later;       // stop_after_tick's records
  explicit WorldAnims(vn::Allocator* a)
      : intervals(a), clocks(a), _items(a), item_pool(a), source_cache(a), pending(a, 8), active(a), retired(a, 8),
        stop_later(a, 4) {}
};

// Per-world state (world creation and teardown) and entity teardown.
void create_world(WorldData& world);
void release_world(WorldData& world);
void forget_entity(WorldData& world, Entity e);

void make(Entity e);
bool has(Entity e);
void destroy(Entity e);
// Tears down the entity's animations without reset and frees its item.
void destroy_in(WorldData& world, Entity e);

// 0 when the entity has no anim modifier state, or the source cannot be played (a block row
// that holds no animation included).
u32 play_block(Entity e, blocks::BlockStruct block, blocks::BlockInstance instance, ID32 asset, f32 offset, f64 blend,
               bool refresh);
u32 play(Entity e, ID32 asset, f32 offset, f64 blend);
u32 play_on(Entity e, f32 offset, f64 blend);
u32 play_only(Entity e, ID32 asset, f32 offset);
void stop_anim(Entity e, u32 anim, bool reset);
void stop_all(Entity e, bool reset);
// Teardown of one live record: queues "complete", frees its track data, callbacks and interval.
void stop(WorldData& world, u32 anim);
// A stop asked for from inside a track kind's tick: the record is torn down once every kind has
// ticked (this frame's samples of other kinds may still hold its track data). Outside the tick,
// at the end of the next one.
void stop_after_tick(WorldData& world, u32 anim);

bool valid(Entity e, u32 anim);
void get_active_anims(Entity e, vn::Array<u32>& out);
u32 get_source_id(Entity e, u32 anim);
u8 get_state(Entity e, u32 anim);
void set_persist(Entity e, u32 anim, bool persist);
bool has_track(Entity e, u32 anim, ID32 track);
i32 track_set(Entity e, u32 anim, ID32 track, ID32 key, const void* value);
void track_set_range(Entity e, u32 anim, ID32 track, f64 from, f64 to);
AnimRange track_get_range(Entity e, u32 anim, ID32 track);
void on_event(Entity e, u32 anim, AnimEventFn fn);
// The record's interval handle (its controls are the interval operations above).
u32 get_interval(Entity e, u32 anim);
f32 get_interval_time(Entity e, u32 anim);
void set_interval_time(Entity e, u32 anim, f32 t);

void set_auto_play(Entity e, const vn::Array<ID32>& assets);
void get_auto_play(Entity e, vn::Array<ID32>& out);
void get_auto_played(Entity e, vn::Array<u32>& out);
void stop_auto_played(Entity e);

// Re-instances every animation of the world that plays `old_source` onto `source`, keeping
// its interval, state, blend and callbacks.
void move_to_source(WorldData& world, const AnimSource* old_source, AnimSource* source);
// The asset-change handler's work: every animation of the world playing a changed anim asset
// is re-instanced onto the asset's current source, as `move_to_source` does.
void reload_changed(WorldData& world, blocks::BlockStruct batch);

// --- anim modifier hooks ------------------------------------------------------------------

// Registers the anim modifier's pre, detach and changed hooks (world module start).
void init_system();
// Appends a track to the entity's inline animation (made when missing) and returns the new
// track's block, whose settings are a new block of the kind's type; 0 without inline data.
blocks::BlockStruct tracks_add(Entity e, ID32 kind);
// Empties the tracks of the entity's inline animation.
void tracks_clear(Entity e);

// --- tick ----------------------------------------------------------------------------------

void tick_animation(WorldData& world, f64 dt);

}  // namespace vorn::world::anim
