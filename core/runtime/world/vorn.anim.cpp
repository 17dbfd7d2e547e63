// Animation: clocks and intervals, sources parsed from block rows and the registry of track
// kinds and asset sources, playback of animations on entities, and the per-tick evaluation.

#include "core/runtime/world/vorn.anim.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "core/runtime/assets/vorn.assets.h"
#include "core/runtime/core/vorn.number.h"
#include "core/runtime/core/vn/memory.h"
#include "core/runtime/core/vorn.marks.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/vorn.runtime.h"
#include "core/runtime/wire/vorn.wire.h"
#include "core/runtime/world/vorn.world.internal.h"

namespace vorn::world::anim {

// What a universe keeps for animation: the track kinds and the asset sources.
struct Registry {
  vn::Hash<AnimTrackType> kinds;
  parray<AnimSource*> sources;
  vn::Array<ID32> source_ids;  // asset ids defined, for the release
  vn::Array<AnimSource*> replaced;  // replaced sources some world still plays
  explicit Registry(vn::Allocator* a) : kinds(a), sources(a), source_ids(a, 4), replaced(a) {}
};

namespace {

constexpr ID32 kCurve = core::id32("curve");
constexpr ID32 kLinear = core::id32("linear");
constexpr ID32 kDiscrete = core::id32("discrete");
constexpr ID32 kUnknown = core::id32("unknown");
constexpr ID32 kFieldFps = 0xbdd34aa8u;
constexpr ID32 kFieldPlayCount = 0xdbd3742bu;
constexpr ID32 kFieldNotify = 0x0c54873bu;
constexpr f64 kDegrees = 0.017453292519943295;

vn::Allocator* scratch() {
  return vn::scratch_allocator() ? (vn::Allocator*)vn::scratch_allocator() : vn::default_allocator();
}

Registry* registry() {
  Universe* u = universe();
  if (!u) return nullptr;
  if (!u->_anim) u->_anim = VN_NEW_TAG(u->_allocator, "define_anim", Registry, u->_allocator);
  return u->_anim;
}

WorldAnims& anims_of(WorldData& wd) { return *wd._anims; }

bool anim_plays_source(WorldData& wd, const AnimSource* source) {
  for (const AnimActive& r : wd._anims->active)
    if (r.source == source) return true;
  return false;
}

// Frees the replaced sources no world plays any more.
void anim_free_replaced(Universe& u) {
  Registry* r = u._anim;
  if (!r) return;
  for (u64 i = r->replaced.count; i-- > 0;) {
    AnimSource* s = r->replaced.items[i];
    bool played = false;
    for (WorldData* wd : u._worlds)
      if (wd && wd->_anims && anim_plays_source(*wd, s)) played = true;
    if (played) continue;
    vn::array::remove_swap(r->replaced, i);
    free_source(get_allocator(), s);
  }
}

// The world record of a live entity with animation storage.
WorldData* anim_world(Entity e) {
  WorldData* wd = entity_world_data(e);
  return wd && wd->_anims ? wd : nullptr;
}

AnimItem* item_of(WorldData& wd, Entity e) {
  WorldAnims& a = anims_of(wd);
  u32 h = vn::hash::get(a._items, (u64)e, 0u);
  return h && parray<AnimItem*>::valid(a.item_pool, h) ? a.item_pool[h] : nullptr;
}

AnimActive* record_of(WorldData& wd, u32 anim) {
  WorldAnims& a = anims_of(wd);
  return anim && parray<AnimActive>::valid(a.active, anim) ? &a.active[anim] : nullptr;
}

// --- block reading ----------------------------------------------------------------------

struct Row {
  blocks::BlockStruct block;
  blocks::BlockInstance instance;
  bool valid() const { return blocks::valid_block(block) && blocks::valid_instance(block, instance); }
  i32 field(ID32 name) const { return blocks::get_field_index(block, name); }
  bool has(ID32 name) const { return field(name) >= 0; }
  blocks::BlockFieldValue value(ID32 name) const {
    i32 f = field(name);
    return f < 0 ? blocks::BlockFieldValue{} : blocks::field_value(block, instance, f);
  }
  bool number(ID32 name, f64& out) const {
    blocks::BlockFieldValue v = value(name);
    return v.type != blocks::BlockFieldType::invalid && blocks::scalar_number(v, &out);
  }
  bool id(ID32 name, ID32& out) const {
    blocks::BlockFieldValue v = value(name);
    using T = blocks::BlockFieldType;
    // An unset id (0) reads as absent: the caller's default stands.
    ID32 got = 0;
    if (v.type == T::id32 || v.type == T::string || v.type == T::option) got = v.as.id_32;
    if (v.type == T::asset) got = v.as.asset.asset;
    if (!got) return false;
    out = got;
    return true;
  }
  bool boolean(ID32 name, bool& out) const {
    blocks::BlockFieldValue v = value(name);
    if (v.type != blocks::BlockFieldType::boolean) return false;
    out = v.as.boolean != 0;
    return true;
  }
  i32 count(ID32 name) const {
    i32 f = field(name);
    return f < 0 || !blocks::field_is_array(block, f) ? 0 : blocks::field_array_count(block, instance, f);
  }
  // Row 0 of the object held at element i of an array field.
  Row element(ID32 name, i32 i) const {
    i32 f = field(name);
    if (f < 0) return Row{0, 0};
    blocks::BlockStruct b = blocks::field_value_at(block, instance, f, i).as.object;
    return Row{b, blocks::valid_block(b) ? blocks::get_instance_at(b, 0) : 0};
  }
  blocks::BlockStruct object(ID32 name) const {
    blocks::BlockFieldValue v = value(name);
    return v.type == blocks::BlockFieldType::object ? v.as.object : blocks::BlockStruct(0);
  }
};

AnimKey read_key(const Row& r) {
  AnimKey k;
  k.interpolation = kCurve;
  if (!r.valid()) return k;
  f64 n;
  if (r.number(core::id32("time"), n)) k.time = n;
  if (r.number(core::id32("value"), n)) k.value = n;
  if (r.number(core::id32("slope_in"), n)) k.slope_in = (f32)n;
  if (r.number(core::id32("weight_in"), n)) k.weight_in = (f32)n;
  if (r.number(core::id32("slope_out"), n)) k.slope_out = (f32)n;
  if (r.number(core::id32("weight_out"), n)) k.weight_out = (f32)n;
  r.id(core::id32("interpolation"), k.interpolation);
  return k;
}

AnimTrack* read_track(vn::Allocator* a, const Row& r) {
  AnimTrack* t = VN_NEW_TAG(a, "parse_anim", AnimTrack, a);
  t->id = core::id32("track");
  t->interpolation = kCurve;
  if (!r.valid()) return t;
  r.id(core::id32("id"), t->id);
  r.id(core::id32("kind"), t->kind);
  r.id(core::id32("interpolation"), t->interpolation);
  bool notify = false;
  if (r.boolean(kFieldNotify, notify)) t->notify = notify ? 1 : 0;
  blocks::BlockFieldValue range = r.value(core::id32("range"));
  if (range.type == blocks::BlockFieldType::f64vec2) {
    t->range[0] = range.as.f64vec2.x;
    t->range[1] = range.as.f64vec2.y;
  }
  i32 keys = r.count(core::id32("keys"));
  vn::array::set_capacity(t->keys, (u64)keys);
  for (i32 i = 0; i < keys; ++i) vn::array::push(t->keys, read_key(r.element(core::id32("keys"), i)));
  // A key's interpolation ("unknown": the track's) of another name reads as curve, told once.
  for (const AnimKey& k : t->keys) {
    const ID32 used = k.interpolation == kUnknown ? t->interpolation : k.interpolation;
    if (used == kCurve || used == kLinear || used == kDiscrete) continue;
    const char* track = strings::find(t->id);
    const char* name = strings::find(used);
    spdlog::warn("vorn / anim / track `{}` has the interpolation `{}`, not curve, linear or discrete - read as curve\n",
                 track ? track : "?", name ? name : std::to_string(used).c_str());
    break;
  }
  i32 events = r.count(core::id32("events"));
  vn::array::set_capacity(t->events, (u64)events);
  for (i32 i = 0; i < events; ++i) {
    Row e = r.element(core::id32("events"), i);
    AnimEvent ev;
    f64 n, id = 0.0;
    if (e.valid()) {
      if (e.number(core::id32("time"), n)) ev.time = n;
      e.number(core::id32("id"), id);
    }
    // An id of 0 would never fire and would hold the events after it: such an event is left out.
    if (!core::number_to_integer(id, ev.id) || ev.id == 0) {
      const char* track = strings::find(t->id);
      spdlog::warn("vorn / anim / track `{}` has an event at time {} whose id `{}` is not a whole number other than 0 - event left out\n",
                   track ? track : std::to_string(t->id).c_str(), ev.time, id);
      continue;
    }
    vn::array::push(t->events, ev);
  }
  blocks::BlockStruct settings = r.object(core::id32("settings"));
  if (blocks::valid_block(settings)) {
    t->settings = settings;
    t->settings_instance = blocks::get_instance_at(settings, 0);
  }
  return t;
}

void queue_call(const AnimEventFn& fn, Entity e, u32 anim, f64 progress, f64 value, ID32 kind, ID32 track, ID32 event) {
  frame::tick_queue([fn, e, anim, progress, value, kind, track, event]() { fn(e, anim, progress, value, kind, track, event); });
}

void destroy_track_data(WorldData& wd, AnimActive& r) {
  if (r.source) {
    u32 n = std::min((u32)r.source->tracks.count, kMaxTracks);
    for (u32 i = 0; i < n; ++i) {
      AnimTrackType k = track_type(r.source->tracks.items[i]->kind);
      if (k.destroy && r.track_data[i]) k.destroy(wd, wd._allocator, r.entity, r.track_data[i]);
    }
  }
  for (void*& d : r.track_data) d = nullptr;
}

// A reversed play (`backward`) waits for the last event first.
void instance_tracks(WorldData& wd, AnimActive& r, AnimSource* source, bool backward) {
  for (u32 i = 0; i < kMaxTracks; ++i) {
    r.ranges[i] = AnimRange{};
    r.track_data[i] = nullptr;
    r.next_event[i] = AnimEvent{};
  }
  u32 n = std::min((u32)source->tracks.count, kMaxTracks);
  for (u32 i = 0; i < n; ++i) {
    AnimTrack* t = source->tracks.items[i];
    VORN_ASSERT_MSG(t != nullptr, "track");
    r.ranges[i] = AnimRange{t->range[0], t->range[1]};
    if (t->events.count) r.next_event[i] = t->events.items[backward ? t->events.count - 1 : 0];
    AnimTrackType k = track_type(t->kind);
    if (k.parse) r.track_data[i] = k.parse(wd, t->settings, wd._allocator, r.entity, t->keys, r.blend);
  }
}

void remove_from_item(WorldData& wd, const AnimActive& r) {
  AnimItem* item = item_of(wd, r.entity);
  if (!item) return;
  i64 i = vn::array::index_of(item->active, r.handle);
  if (i >= 0) vn::array::remove_swap(item->active, (u64)i);
}

// Whole plays completed and whether the last play is done, at clock time `time`.
void plays_at(const AnimInterval& I, f64 time, f64& plays, bool& finished) {
  plays = 0.0;
  finished = false;
  if (I.play_count <= 0) return;
  if (I.rate == 0.0f) {
    f64 p = (f64)(f32)I.now;
    f64 whole = std::floor(std::fabs(p));
    finished = whole >= (f64)I.play_count;
    plays = finished ? (f64)I.play_count : (p > 0 ? whole : 0.0);
    return;
  }
  if (I.duration <= 0.0) {
    finished = true;
    plays = (f64)I.play_count;
    return;
  }
  f32 e = (f32)((time - I.now) * std::fabs((f64)I.rate));
  f32 span = std::fabs(I.end - I.start);
  f64 q = span > 0.0f ? std::floor(std::fabs((f64)e / span)) : (f64)I.play_count;
  if (e <= 0.0f) q = 0.0;
  finished = q >= (f64)I.play_count;
  plays = std::min(q, (f64)I.play_count);
}

// A live clock, the placeholder for handle 0, null for a stale handle (whose interval then
// reads the world's time instead of stopping the engine).
const Clock* clock_of(WorldAnims& a, u32 clock) {
  if (clock == 0) return &a.clocks[0];
  return parray<Clock>::valid(a.clocks, clock) ? &a.clocks[clock] : nullptr;
}

AnimInterval& interval_ref(World world, u32 interval) {
  WorldData* wd = get_data_live(world);
  VORN_ASSERT_MSG(wd && wd->_anims, "world");
  return wd->_anims->intervals[interval];
}

}  // namespace

// --- clocks and intervals ------------------------------------------------------------------

u32 clock_create(World world, f32 rate, bool running) {
  WorldData* wd = get_data_live(world);
  if (!wd || !wd->_anims) return 0;
  Clock c;
  c.rate = rate;
  c.running = running ? 1 : 0;
  return parray<Clock>::add(wd->_anims->clocks, c);
}

f64 clock_time(World world, u32 clock) {
  WorldData* wd = get_data_live(world);
  const Clock* c = wd && wd->_anims ? clock_of(*wd->_anims, clock) : nullptr;
  return c ? c->time : 0.0;
}

f64 clock_prev_time(World world, u32 clock) {
  WorldData* wd = get_data_live(world);
  const Clock* c = wd && wd->_anims ? clock_of(*wd->_anims, clock) : nullptr;
  return c ? c->prev_time : 0.0;
}

void clock_advance(Clock& clock, f64 dt) {
  clock.prev_time = clock.time;
  clock.time = std::fma((f64)clock.rate * dt, (f64)clock.running, clock.time);
}

u32 interval_create(World world, f32 duration, f32 rate) {
  WorldData* wd = get_data_live(world);
  if (!wd || !wd->_anims) return 0;
  AnimInterval I;
  I.duration = (f64)duration;
  I.rate = rate;
  I.end = duration;
  return parray<AnimInterval>::add(wd->_anims->intervals, I);
}

void interval_destroy(World world, u32 interval) {
  WorldData* wd = get_data_live(world);
  if (!wd || !wd->_anims || !parray<AnimInterval>::valid(wd->_anims->intervals, interval)) return;
  // An animation's own interval goes with the animation: the tick and its getters read it.
  for (const AnimActive& r : wd->_anims->active)
    if (r.interval == interval) {
      spdlog::error("vorn / world / anim / interval `{}` belongs to animation `{}`, stop the animation instead\n", interval,
                    r.handle);
      return;
    }
  parray<AnimInterval>::remove(wd->_anims->intervals, interval, nullptr);
}

f64 interval_clock_time(WorldData& wd, const AnimInterval& I) {
  const Clock* c = I.clock ? clock_of(anims_of(wd), I.clock) : nullptr;
  f64 t = c ? c->time : wd._time;
  return (f64)(f32)t;
}

f32 interval_eval(f64 time, const AnimInterval& I) {
  if (I.rate == 0.0f) {
    f32 p = (f32)I.now;
    if (I.play_count > 0) {
      // A finished interval reads the end of its last play, whatever the count.
      if (std::floor(std::fabs(p)) >= (f32)I.play_count) return p > 0.0f ? 1.0f : 0.0f;
      f32 c = p <= 0.0f ? 0.0f : p;
      return (f32)std::fmod((f64)c, 1.0);
    }
    return (f32)std::fmod((f64)p, 1.0);
  }
  if (!(I.duration > 0.0)) {
    bool ends = I.play_count > 0;
    return (ends != (I.rate < 0.0f)) ? 1.0f : 0.0f;
  }
  f32 e = (f32)((time - I.now) * std::fabs((f64)I.rate));
  f32 span = std::fabs(I.end - I.start);
  f32 v;
  if (I.play_count > 0) {
    f32 q = std::floor(std::fabs(e / span));
    f32 limit = span * (f32)I.play_count;
    f32 c = e <= 0.0f ? 0.0f : (e >= limit ? limit : e);
    v = q >= (f32)I.play_count ? c : std::fmod(c, span);
  } else {
    v = std::fmod(e, span);
  }
  f32 x = I.rate < 0.0f ? I.end - v : I.start + v;
  x = x > I.start ? std::min(x, I.end) : I.start;
  return (f32)((f64)x / I.duration);
}

void interval_place(AnimInterval& I, f64 time, f32 t, f64 plays) {
  if (I.rate == 0.0f) {
    I.now = plays + (f64)t;
    return;
  }
  f64 d = I.duration > 0.0 ? I.duration : 0.0;
  f64 v = I.rate < 0.0f ? (f64)I.end - (f64)t * d : (f64)t * d - (f64)I.start;
  if (v < 0.0) v = 0.0;
  f64 span = std::fabs((f64)I.end - (f64)I.start);
  f64 e = plays * span + v;
  I.now = time - e / std::fabs((f64)I.rate);
}

bool interval_valid(World world, u32 interval) {
  WorldData* wd = get_data_live(world);
  return wd && wd->_anims && (interval == 0 || parray<AnimInterval>::valid(wd->_anims->intervals, interval));
}

f32 interval_time(World world, u32 interval) {
  WorldData* wd = get_data_live(world);
  if (!wd || !wd->_anims) return 0.0f;
  AnimInterval& I = wd->_anims->intervals[interval];
  return interval_eval(interval_clock_time(*wd, I), I);
}

void interval_set_time(World world, u32 interval, f32 value) { interval_ref(world, interval).now = (f64)value; }

void interval_set_now(World world, u32 interval, f32 offset) {
  WorldData* wd = get_data_live(world);
  if (!wd || !wd->_anims) return;
  AnimInterval& I = wd->_anims->intervals[interval];
  I.now = (f64)((f32)interval_clock_time(*wd, I) + offset);
}

void interval_set_play_count(World world, u32 interval, i32 count) { interval_ref(world, interval).play_count = count; }

// An animation's own interval is re-placed on the new clock so that it reads what it read on
// the old one, whole plays kept: the animation plays on from where it was. A standalone
// interval keeps its `now`, which its caller places on the clock it names (set_now, set_time).
void interval_set_clock(World world, u32 interval, u32 clock) {
  AnimInterval& I = interval_ref(world, interval);
  WorldData* wd = get_data_live(world);
  bool playing = false;
  if (wd && wd->_anims && interval != 0 && I.rate != 0.0f)
    for (const AnimActive& r : wd->_anims->active) playing = playing || r.interval == interval;
  if (!playing) {
    I.clock = clock;
    return;
  }
  const f64 before = interval_clock_time(*wd, I);
  const f32 t = interval_eval(before, I);
  f64 plays = 0.0;
  bool finished = false;
  plays_at(I, before, plays, finished);
  I.clock = clock;
  interval_place(I, interval_clock_time(*wd, I), t, plays);
}

// The current play's elapsed time becomes the normalised time cur x duration at the new speed:
// a positive rate keeps the position (from a start of 0), a negative one mirrors it, so a
// reversal at the start plays back from the end. Whole plays done are kept, all but the last
// once the interval has finished; a pause keeps plays + cur.
void interval_set_rate(World world, u32 interval, f32 rate) {
  WorldData* wd = get_data_live(world);
  if (!wd || !wd->_anims) return;
  AnimInterval& I = wd->_anims->intervals[interval];
  if (std::fabs(rate) < 0.00001f) rate = 0.0f;
  f64 T = interval_clock_time(*wd, I);
  f64 cur = (f64)interval_eval(T, I);
  f64 plays;
  bool finished;
  plays_at(I, T, plays, finished);
  if (finished) plays = std::max(0.0, (f64)I.play_count - 1.0);
  I.rate = rate;
  if (rate == 0.0f) {
    I.now = plays + cur;
    return;
  }
  f64 span = std::fabs((f64)I.end - (f64)I.start);
  I.now = T - (plays * span + cur * I.duration) / std::fabs((f64)rate);
}

void interval_set_duration(World world, u32 interval, f32 duration) {
  AnimInterval& I = interval_ref(world, interval);
  I.duration = (f64)duration;
  I.start = 0.0f;
  I.end = duration;
}

void interval_set_start(World world, u32 interval, f32 start) {
  AnimInterval& I = interval_ref(world, interval);
  I.start = std::clamp(start, 0.0f, std::max(0.0f, (f32)I.duration));
  if (I.start > I.end) I.end = I.start;
}

void interval_set_end(World world, u32 interval, f32 end) {
  AnimInterval& I = interval_ref(world, interval);
  I.end = std::clamp(end, 0.0f, std::max(0.0f, (f32)I.duration));
  if (I.end < I.start) I.end = I.start;
}

f32 interval_get_now(World world, u32 interval) { return (f32)interval_ref(world, interval).now; }
i32 interval_get_play_count(World world, u32 interval) { return interval_ref(world, interval).play_count; }
u32 interval_get_clock(World world, u32 interval) { return interval_ref(world, interval).clock; }
f32 interval_get_rate(World world, u32 interval) { return interval_ref(world, interval).rate; }
f32 interval_get_duration(World world, u32 interval) { return (f32)interval_ref(world, interval).duration; }
f32 interval_get_start(World world, u32 interval) { return interval_ref(world, interval).start; }
f32 interval_get_end(World world, u32 interval) { return interval_ref(world, interval).end; }

// --- sources and track kinds ---------------------------------------------------------------

void register_track_type(ID32 kind, TrackParseFn parse, TrackTickFn tick, TrackResetFn reset, TrackDestroyFn destroy,
                         TrackRetargetFn retarget) {
  Registry* r = registry();
  if (!r) return;
  vn::hash::set(r->kinds, (u64)kind, AnimTrackType{parse, tick, reset, destroy, retarget});
}

AnimTrackType track_type(ID32 kind) {
  Universe* u = universe();
  if (!u || !u->_anim || !kind) return AnimTrackType{};
  return vn::hash::get(u->_anim->kinds, (u64)kind, AnimTrackType{});
}

AnimSource* parse_anim(vn::Allocator* a, blocks::BlockStruct block, blocks::BlockInstance instance, ID32 id) {
  Row r{block, instance};
  bool ok = r.valid();
  AnimSource* s = VN_NEW_TAG(a, "parse_anim", AnimSource, a);
  s->id = id;
  if (!ok) return s;
  f64 n;
  if (r.number(kFieldFps, n)) s->fps = (f32)n;
  if (r.number(core::id32("rate"), n)) s->rate = (f32)n;
  s->play_count = 1;
  if (r.number(kFieldPlayCount, n)) core::number_to_integer(n, s->play_count, "anim", "play_count");
  bool loop = false;
  if (r.boolean(core::id32("loop"), loop) && loop) s->play_count = 0;
  i32 tracks = r.count(core::id32("tracks"));
  for (i32 i = 0; i < tracks; ++i) vn::array::push(s->tracks, read_track(a, r.element(core::id32("tracks"), i)));
  return s;
}

void free_source(vn::Allocator* a, AnimSource* s) {
  if (!s) return;
  for (AnimTrack* t : s->tracks) VN_DELETE(a, t);
  VN_DELETE(a, s);
}

void define_anim(ID32 id, AnimSource* source) {
  Registry* r = registry();
  if (!r || !source) return;
  ID32 type = core::id32(kAnimAssetType);
  u32 h = assets::initialized() ? assets::get_handle(type, id) : 0;
  if (h && parray<AnimSource*>::valid(r->sources, h)) {
    AnimSource* old = r->sources[h];
    if (old == source) return;
    r->sources[h] = source;
    // A world with an asset-change handler moves its animations when the batch arrives; any
    // other world (marked destroyed or not) moves them now. The old source is kept while a
    // world still plays it.
    bool kept = false;
    for (WorldData* wd : universe()->_worlds) {
      if (!wd || !wd->_anims) continue;
      if (wd->_anims->asset_change)
        kept = kept || anim_plays_source(*wd, old);
      else
        move_to_source(*wd, old, source);
    }
    if (kept)
      vn::array::push(r->replaced, old);
    else
      free_source(get_allocator(), old);
    return;
  }
  h = parray<AnimSource*>::add(r->sources, source);
  vn::array::push(r->source_ids, id);
  if (assets::initialized()) assets::set_handle(type, id, h);
}

AnimSource* find_anim(ID32 id) {
  Registry* r = registry();
  if (!r) return nullptr;
  ID32 type = core::id32(kAnimAssetType);
  u32 h = assets::initialized() ? assets::get_handle(type, id) : 0;
  if (h && parray<AnimSource*>::valid(r->sources, h)) return r->sources[h];
  blocks::BlockStruct block = assets::initialized() ? assets::get_block(type) : blocks::BlockStruct(0);
  blocks::BlockInstance row = blocks::valid_block(block) ? blocks::get_instance(block, id) : 0;
  AnimSource* s = parse_anim(get_allocator(), block, row, id);
  define_anim(id, s);
  return s;
}

bool holds_anim(blocks::BlockStruct block, blocks::BlockInstance instance) {
  Row r{block, instance};
  if (!r.valid()) return false;
  i32 f = r.field(core::id32("tracks"));
  return f >= 0 && blocks::field_is_array(block, f);
}

AnimSource* get_source(WorldData& wd, blocks::BlockStruct block, blocks::BlockInstance instance, ID32 id, bool refresh) {
  if (id) return find_anim(id);
  if (!holds_anim(block, instance)) return nullptr;
  WorldAnims& a = anims_of(wd);
  u64 key = (u64)block << 32 | instance;
  AnimSource** cached = vn::hash::get_ptr(a.source_cache, key);
  if (cached && *cached && !refresh) return *cached;
  AnimSource* s = parse_anim(wd._allocator, block, instance, 0);
  VORN_ASSERT_MSG(s != nullptr, "source != nullptr");
  if (cached && *cached) {
    // Animations still playing the earlier parse keep it; it is freed with the world.
    vn::array::push(a.retired, *cached);
  }
  vn::hash::set(a.source_cache, key, s);
  return s;
}

void key_segment(const AnimKey& a, const AnimKey& b, f32 out[8]) {
  f64 ta = std::tan((f64)a.slope_out * kDegrees), tb = std::tan((f64)b.slope_in * kDegrees);
  f64 la = std::sqrt(ta * ta + 1.0), lb = std::sqrt(tb * tb + 1.0);
  out[0] = (f32)a.time;
  out[1] = (f32)a.value;
  out[2] = (f32)(a.time + (f64)a.weight_out * (1.0 / la));
  out[3] = (f32)(a.value + (f64)a.weight_out * (-ta / la));
  out[4] = (f32)b.time;
  out[5] = (f32)b.value;
  out[6] = (f32)(b.time - (f64)b.weight_in * (1.0 / lb));
  out[7] = (f32)(b.value - (f64)b.weight_in * (-tb / lb));
}

f64 track_value(const AnimTrack& track, f64 t, f64 from, f64 to) {
  u32 n = (u32)track.keys.count;
  if (n == 0) return 0.0;
  const AnimKey* K = track.keys.items;
  // The end keys are mapped into the range like every other value.
  if (t >= K[n - 1].time) return from + (to - from) * K[n - 1].value;
  if (t <= K[0].time) return from + (to - from) * K[0].value;
  for (u32 k = 0; k + 1 < n; ++k) {
    if (!(K[k].time <= t && t < K[k + 1].time)) continue;
    ID32 interp = K[k].interpolation == kUnknown ? track.interpolation : K[k].interpolation;
    f64 s = (t - K[k].time) / (K[k + 1].time - K[k].time);
    if (interp == kLinear) return from + (to - from) * ((1.0 - s) * K[k].value + s * K[k + 1].value);
    if (interp == kDiscrete) return from + (to - from) * K[k].value;
    // Curve, the default, also for a name of no interpolation.
    f32 p[8];
    key_segment(K[k], K[k + 1], p);
    f64 x0 = p[0], x3 = p[4];
    f64 u = (t - x0) / (x3 - x0);
    f64 w = 1.0 - u;
    f64 B = w * w * w * p[1] + 3.0 * w * w * u * p[3] + 3.0 * w * u * u * p[7] + u * u * u * p[5];
    return from + (to - from) * B;
  }
  return 0.0;
}

void release_universe(Universe& u) {
  Registry* r = u._anim;
  if (!r) return;
  ID32 type = core::id32(kAnimAssetType);
  for (ID32 id : r->source_ids) {
    u32 h = assets::initialized() ? assets::get_handle(type, id) : 0;
    if (h && parray<AnimSource*>::valid(r->sources, h)) assets::set_handle(type, id, 0);
  }
  for (AnimSource*& s : r->sources) free_source(u._allocator, s);
  for (AnimSource* s : r->replaced) free_source(u._allocator, s);
  VN_DELETE(u._allocator, r);
  u._anim = nullptr;
}

// --- per-world state -----------------------------------------------------------------------

void create_world(WorldData& wd) {
  if (wd._anims) return;
  wd._anims = VN_NEW_TAG(wd._allocator, "create", WorldAnims, wd._allocator);
  register_builtin_tracks();
  if (!wire::running()) return;  // without the wire, redefinitions move animations at once
  // The handler holds the record and its handle: a record the handle no longer resolves to
  // (its world released, or a world of another universe) is left alone.
  WorldData* record = &wd;
  World handle = wd._handle;
  wd._anims->asset_change = wire::connect(wire::make_id("vorn.assets.change"), [record, handle](u64, u32 block, u32) {
    if (get_data_live(handle) == record && record->_anims) reload_changed(*record, blocks::BlockStruct(block));
  }).id;
}

void release_world(WorldData& wd) {
  if (!wd._anims) return;
  WorldAnims& a = anims_of(wd);
  wire::disconnect(a.asset_change);
  a.asset_change = 0;
  vn::Array<Entity> entities(scratch());
  for (AnimItem* item : a.item_pool) vn::array::push(entities, item->entity);
  for (Entity e : entities) destroy_in(wd, e);
  // Records without an item (their entity's item went first) are torn down too.
  while (parray<AnimActive>::size(a.active) > 0) stop(wd, a.active.handle_at(1));
  for (auto& entry : a.source_cache) free_source(wd._allocator, entry.value);
  for (AnimSource* s : a.retired) free_source(wd._allocator, s);
  VN_DELETE(wd._allocator, wd._anims);
  wd._anims = nullptr;
  if (Universe* u = universe()) anim_free_replaced(*u);
}

void forget_entity(WorldData& wd, Entity e) {
  if (wd._anims && vn::hash::has(wd._anims->_items, (u64)e)) destroy_in(wd, e);
}

// --- playback ------------------------------------------------------------------------------

void make(Entity e) {
  WorldData* wd = anim_world(e);
  if (!wd) return;
  WorldAnims& a = anims_of(*wd);
  if (AnimItem* earlier = item_of(*wd, e)) {
    // A second make replaces the item; the earlier one's animations are torn down first.
    destroy_in(*wd, e);
    (void)earlier;
  }
  AnimItem* item = VN_NEW_TAG(wd->_allocator, "make", AnimItem, wd->_allocator);
  item->entity = e;
  u32 h = parray<AnimItem*>::add(a.item_pool, item);
  vn::hash::set(a._items, (u64)e, h);
}

bool has(Entity e) {
  if (!entity::valid(e)) return false;
  WorldData* wd = anim_world(e);
  return wd && item_of(*wd, e) != nullptr;
}

void destroy_in(WorldData& wd, Entity e) {
  WorldAnims& a = anims_of(wd);
  // The item's deferred starts go with it: an item made again queues its own.
  for (u64 i = a.pending.count; i-- > 0;)
    if ((Entity)(a.pending.items[i] & 0xFFFFFFFFu) == e) vn::array::remove_ordered(a.pending, i);
  u32 h = vn::hash::get(a._items, (u64)e, 0u);
  if (!h || !parray<AnimItem*>::valid(a.item_pool, h)) {
    vn::hash::remove(a._items, (u64)e);
    return;
  }
  AnimItem* item = a.item_pool[h];
  vn::Array<u32> copy(scratch());
  vn::array::append(copy, item->active);
  for (u32 anim : copy)
    if (record_of(wd, anim)) stop(wd, anim);
  parray<AnimItem*>::remove(a.item_pool, h, nullptr);
  vn::hash::remove(a._items, (u64)e);
  VN_DELETE(wd._allocator, item);
}

void destroy(Entity e) {
  WorldData* wd = anim_world(e);
  if (wd) destroy_in(*wd, e);
}

u32 play_block(Entity e, blocks::BlockStruct block, blocks::BlockInstance instance, ID32 asset, f32 offset, f64 blend,
               bool refresh) {
  // An entity with a destroy request pending keeps its item until the teardown; nothing starts on it.
  if (entity::valid_handle(e) && !entity::valid(e)) {
    spdlog::error("vorn / world / anim / invalid or destroyed entity `{}`, cannot play an animation on it\n", e);
    return 0;
  }
  WorldData* wd = anim_world(e);
  if (!wd || !item_of(*wd, e)) {
    spdlog::error("vorn / world / anim / entity `{}` has no anim modifier, cannot play an animation on it\n", e);
    return 0;
  }
  AnimSource* source = get_source(*wd, block, instance, asset, refresh);
  if (!source) {
    spdlog::error("vorn / world / anim / block `{}` row `{}` holds no animation, nothing plays\n", (u32)block, (u32)instance);
    return 0;
  }
  if (source->tracks.count > kMaxTracks) {
    spdlog::error("vorn / world / anim / animation `{}` has `{}` tracks, at most `{}` can play\n",
                  asset && strings::initialized() && strings::get(asset) ? strings::get(asset) : "<block>",
                  (u64)source->tracks.count, kMaxTracks);
    return 0;
  }
  WorldAnims& a = anims_of(*wd);
  AnimActive r;
  r.entity = e;
  r.state = 1;
  r.blend = blend;
  r.blend_left = blend;
  r.source = source;
  instance_tracks(*wd, r, source, source->rate < 0.0f);
  f64 lo = 0.0, hi = 0.0;
  bool any = false;
  for (AnimTrack* t : source->tracks)
    for (const AnimKey& k : t->keys) {
      lo = any ? std::min(lo, k.time) : k.time;
      hi = any ? std::max(hi, k.time) : k.time;
      any = true;
    }
  f32 duration = (f32)(hi - lo);
  AnimInterval I;
  I.duration = (f64)duration;
  I.rate = source->rate;
  I.end = duration;
  I.play_count = source->play_count;
  if (I.rate != 0.0f)
    I.now = (f64)((f32)wd->_time - offset / I.rate);
  else  // a paused source starts frozen at the offset's place in its first play
    I.now = duration > 0.0f ? (f64)std::clamp(offset / duration, 0.0f, 1.0f) : 0.0;
  r.interval = parray<AnimInterval>::add(a.intervals, I);
  u32 h = parray<AnimActive>::add(a.active, r);
  a.active[h].handle = h;
  vn::array::push(item_of(*wd, e)->active, h);
  return h;
}

u32 play(Entity e, ID32 asset, f32 offset, f64 blend) {
  ID32 type = core::id32(kAnimAssetType);
  blocks::BlockStruct block = assets::initialized() ? assets::get_block(type) : blocks::BlockStruct(0);
  if (!blocks::valid_block(block)) {
    spdlog::error("vorn / world / anim / missing animation asset block? unexpected!\n");
    return 0;
  }
  blocks::BlockInstance row = blocks::get_instance(block, asset);
  if (!blocks::valid_instance(block, row)) {
    const char* text = strings::initialized() ? strings::get(asset) : nullptr;
    spdlog::error("vorn / world / anim / couldn't find animation asset data? for anim `{}`\n", text ? text : "");
    return 0;
  }
  return play_block(e, block, row, asset, offset, blend, false);
}

u32 play_on(Entity e, f32 offset, f64 blend) {
  ModifierView view = modifier::get_view(core::id32(kAnimModifier), e);
  if (!view.valid) return 0;
  Row r{view.data, view.instance};
  blocks::BlockStruct internal = r.object(core::id32("internal"));
  if (!blocks::valid_block(internal)) return 0;
  blocks::BlockInstance row = blocks::get_instance_at(internal, 0);
  if (!blocks::valid_instance(internal, row)) return 0;
  return play_block(e, internal, row, 0, offset, blend, true);
}

u32 play_only(Entity e, ID32 asset, f32 offset) {
  stop_all(e, false);
  return play(e, asset, offset, -1.0);
}

void stop_anim(Entity e, u32 anim, bool reset) {
  WorldData* wd = anim_world(e);
  if (!wd) return;
  AnimActive* r = record_of(*wd, anim);
  if (!r) return;
  if (reset && r->source) {
    u32 n = std::min((u32)r->source->tracks.count, kMaxTracks);
    for (u32 i = 0; i < n; ++i) {
      AnimTrackType k = track_type(r->source->tracks.items[i]->kind);
      if (k.reset && r->track_data[i]) k.reset(*wd, r->entity, r->track_data[i]);
    }
  }
  stop(*wd, anim);
}

void stop_all(Entity e, bool reset) {
  WorldData* wd = anim_world(e);
  if (!wd) return;
  AnimItem* item = item_of(*wd, e);
  if (!item) return;
  vn::Array<u32> copy(scratch());
  vn::array::append(copy, item->active);
  for (u32 anim : copy) stop_anim(e, anim, reset);
  if ((item = item_of(*wd, e))) vn::array::clear(item->active);
}

void stop(WorldData& wd, u32 anim) {
  AnimActive* found = record_of(wd, anim);
  if (!found) return;
  AnimActive& r = *found;
  if (r.callbacks && r.callbacks->fn) queue_call(r.callbacks->fn, r.entity, r.handle, 0, 0, 0, 0, intern("complete"));
  remove_from_item(wd, r);
  destroy_track_data(wd, r);
  if (r.callbacks) {
    VN_DELETE(wd._allocator, r.callbacks);
    r.callbacks = nullptr;
  }
  WorldAnims& a = anims_of(wd);
  if (parray<AnimInterval>::valid(a.intervals, r.interval)) parray<AnimInterval>::remove(a.intervals, r.interval, nullptr);
  parray<AnimActive>::remove(a.active, anim, nullptr);
}

void stop_after_tick(WorldData& wd, u32 anim) {
  if (!wd._anims || !record_of(wd, anim)) return;
  WorldAnims& a = anims_of(wd);
  if (vn::array::index_of(a.stop_later, anim) < 0) vn::array::push(a.stop_later, anim);
}

bool valid(Entity e, u32 anim) {
  WorldData* wd = anim_world(e);
  return wd && record_of(*wd, anim) != nullptr;
}

void get_active_anims(Entity e, vn::Array<u32>& out) {
  WorldData* wd = anim_world(e);
  if (AnimItem* item = wd ? item_of(*wd, e) : nullptr) vn::array::append(out, item->active);
}

namespace {
AnimActive* record_for(Entity e, u32 anim, WorldData** out = nullptr) {
  WorldData* wd = anim_world(e);
  if (out) *out = wd;
  return wd ? record_of(*wd, anim) : nullptr;
}

i32 track_index(const AnimActive& r, ID32 track) {
  if (!r.source) return -1;
  u32 n = std::min((u32)r.source->tracks.count, kMaxTracks);
  for (u32 i = 0; i < n; ++i)
    if (r.source->tracks.items[i]->id == track) return (i32)i;
  return -1;
}
}  // namespace

u32 get_source_id(Entity e, u32 anim) {
  AnimActive* r = record_for(e, anim);
  return r && r->source ? r->source->id : 0;
}

u8 get_state(Entity e, u32 anim) {
  AnimActive* r = record_for(e, anim);
  return r ? r->state : 0;
}

void set_persist(Entity e, u32 anim, bool persist) {
  if (AnimActive* r = record_for(e, anim)) r->state = (u8)(1 + 4 * (persist ? 1 : 0));
}

bool has_track(Entity e, u32 anim, ID32 track) {
  AnimActive* r = record_for(e, anim);
  return r && track_index(*r, track) >= 0;
}

i32 track_set(Entity e, u32 anim, ID32 track, ID32 key, const void* value) {
  WorldData* wd;
  AnimActive* r = record_for(e, anim, &wd);
  if (!r) return -1;
  i32 i = track_index(*r, track);
  if (i < 0) return -1;
  AnimTrackType k = track_type(r->source->tracks.items[i]->kind);
  if (!k.retarget) return 0;
  return k.retarget(*wd, e, r->track_data[i], key, value);
}

void track_set_range(Entity e, u32 anim, ID32 track, f64 from, f64 to) {
  AnimActive* r = record_for(e, anim);
  i32 i = r ? track_index(*r, track) : -1;
  if (i >= 0) r->ranges[i] = AnimRange{from, to};
}

AnimRange track_get_range(Entity e, u32 anim, ID32 track) {
  AnimActive* r = record_for(e, anim);
  i32 i = r ? track_index(*r, track) : -1;
  return i >= 0 ? r->ranges[i] : AnimRange{0.0, 0.0};
}

void on_event(Entity e, u32 anim, AnimEventFn fn) {
  WorldData* wd;
  AnimActive* r = record_for(e, anim, &wd);
  if (!r) return;
  // A second callback replaces the first, whose holder is freed here.
  if (r->callbacks) VN_DELETE(wd->_allocator, r->callbacks);
  r->callbacks = VN_NEW_TAG(wd->_allocator, "on_event", AnimCallbacks);
  r->callbacks->fn = std::move(fn);
}

u32 get_interval(Entity e, u32 anim) {
  AnimActive* r = record_for(e, anim);
  return r ? r->interval : 0;
}

f32 get_interval_time(Entity e, u32 anim) {
  WorldData* wd;
  AnimActive* r = record_for(e, anim, &wd);
  if (!r) return 0.0f;
  AnimInterval& I = anims_of(*wd).intervals[r->interval];
  return interval_eval(interval_clock_time(*wd, I), I);
}

void set_interval_time(Entity e, u32 anim, f32 t) {
  WorldData* wd;
  AnimActive* r = record_for(e, anim, &wd);
  if (!r) return;
  AnimInterval& I = anims_of(*wd).intervals[r->interval];
  interval_place(I, interval_clock_time(*wd, I), t, 0.0);
}

void set_auto_play(Entity e, const vn::Array<ID32>& assets) {
  WorldData* wd = anim_world(e);
  AnimItem* item = wd ? item_of(*wd, e) : nullptr;
  if (!item) return;
  vn::array::clear(item->play);
  vn::array::append(item->play, assets);
  // One queued start per entity is enough: it plays the whole list as it is at the tick.
  for (u64 entry : anims_of(*wd).pending)
    if ((Entity)(entry & 0xFFFFFFFFu) == e) return;
  vn::array::push(anims_of(*wd).pending, (u64)e);
}

void get_auto_play(Entity e, vn::Array<ID32>& out) {
  WorldData* wd = anim_world(e);
  if (AnimItem* item = wd ? item_of(*wd, e) : nullptr) vn::array::append(out, item->play);
}

void get_auto_played(Entity e, vn::Array<u32>& out) {
  WorldData* wd = anim_world(e);
  if (AnimItem* item = wd ? item_of(*wd, e) : nullptr) vn::array::append(out, item->auto_played);
}

void stop_auto_played(Entity e) {
  WorldData* wd = anim_world(e);
  AnimItem* item = wd ? item_of(*wd, e) : nullptr;
  if (!item) return;
  vn::Array<u32> copy(scratch());
  vn::array::append(copy, item->auto_played);
  for (u32 anim : copy) stop_anim(e, anim, true);
  if ((item = item_of(*wd, e))) vn::array::clear(item->auto_played);
}

namespace {

// Puts one playing record on another source: its interval, state, blend and callbacks stay.
void anim_reinstance(WorldData& wd, AnimActive& r, AnimSource* source) {
  if (source->tracks.count > kMaxTracks) {
    spdlog::error("vorn / world / anim / reloaded animation has `{}` tracks, at most `{}` can play; stopping it\n",
                  (u64)source->tracks.count, kMaxTracks);
    destroy_track_data(wd, r);
    r.source = nullptr;
    r.state = 4;  // the next tick stops it
    return;
  }
  destroy_track_data(wd, r);
  r.source = source;
  WorldAnims& a = anims_of(wd);
  instance_tracks(wd, r, source, parray<AnimInterval>::valid(a.intervals, r.interval) && a.intervals[r.interval].rate < 0.0f);
}

}  // namespace

void move_to_source(WorldData& wd, const AnimSource* old_source, AnimSource* source) {
  WorldAnims& a = anims_of(wd);
  for (AnimActive& r : a.active)
    if (r.source == old_source) anim_reinstance(wd, r, source);
}

void reload_changed(WorldData& wd, blocks::BlockStruct batch) {
  Universe* u = universe();
  Registry* reg = u ? u->_anim : nullptr;
  if (!wd._anims || !reg || !blocks::valid_block(batch)) return;
  const ID32 anim_type = core::id32(kAnimAssetType);
  u32 rows = blocks::instance_count(batch);
  bool moved = false;
  for (u32 i = 0; i < rows; ++i) {
    Row row{batch, blocks::get_instance_at(batch, i)};
    if (!row.valid()) continue;
    ID32 type = 0, asset = 0;
    row.id(core::id32("type"), type);
    row.id(core::id32("id"), asset);
    if (type != anim_type || !asset) continue;
    // The asset's current source; an asset that has none reloads nothing.
    u32 h = assets::initialized() ? assets::get_handle(anim_type, asset) : 0;
    if (!h || !parray<AnimSource*>::valid(reg->sources, h) || !reg->sources[h]) continue;
    AnimSource* current = reg->sources[h];
    for (AnimActive& r : wd._anims->active)
      if (r.source && r.source->id == asset) {
        anim_reinstance(wd, r, current);
        moved = true;
      }
  }
  if (moved) anim_free_replaced(*u);
}

// --- tick ----------------------------------------------------------------------------------

namespace {

struct FiredEvent {
  i32 id;
  AnimSample sample;
};

u8 next_state(u8 s) {
  switch (s) {
    case 1: return 2;
    case 2: return 3;
    case 3: return 4;
    case 5: return 5;
    default: return 0;
  }
}

// Fires the track's pending events that track time t has passed, in play order, and moves the
// pending event past them: a tick that passes several fires them all, copies of one event each
// once. An event of id 0 stays pending: it holds the ones after it.
void check_event(AnimActive& r, u32 i, const AnimTrack& track, f64 t, bool forward, const AnimSample& sample,
                 vn::Array<FiredEvent>& fired) {
  AnimEvent E = r.next_event[i];
  auto passed = [&](const AnimEvent& x) { return forward ? t >= x.time : t <= x.time; };
  if (!passed(E)) return;
  const i64 n = (i64)track.events.count;
  const AnimEvent* events = track.events.items;
  // The pending event's place: its first copy going forward, its last going back.
  i64 j = -1;
  for (i64 k = 0; k < n && j < 0; ++k) {
    i64 x = forward ? k : n - 1 - k;
    if (events[x].time == E.time && events[x].id == E.id) j = x;
  }
  if (j < 0) {
    vn::array::push(fired, FiredEvent{E.id, sample});
    r.next_event[i] = AnimEvent{};
    return;
  }
  const i64 step = forward ? 1 : -1;
  for (; j >= 0 && j < n && events[j].id != 0 && passed(events[j]); j += step)
    vn::array::push(fired, FiredEvent{events[j].id, sample});
  r.next_event[i] = j >= 0 && j < n ? events[j] : AnimEvent{};
}

void start_pending(WorldData& wd) {
  WorldAnims& a = anims_of(wd);
  u64 count = a.pending.count;
  vn::Array<u64> entries(scratch());
  vn::array::append(entries, a.pending.items, count);
  vn::Hash<u8> listed(scratch());  // entities whose auto-play list already started this tick
  for (u64 entry : entries) {
    Entity e = (Entity)(entry & 0xFFFFFFFFu);
    blocks::BlockStruct block = (blocks::BlockStruct)(entry >> 32);
    if (!entity::valid(e) || entity_world_data(e) != &wd) continue;
    if (block && blocks::valid_block(block)) {
      blocks::BlockInstance row = blocks::get_instance_at(block, 0);
      if (blocks::valid_instance(block, row)) play_block(e, block, row, 0, 0.0f, -1.0, false);
    }
    AnimItem* item = item_of(wd, e);
    if (!item || vn::hash::has(listed, (u64)e)) continue;
    vn::hash::set(listed, (u64)e, (u8)1);
    vn::Array<ID32> ids(scratch());
    vn::array::append(ids, item->play);
    for (ID32 id : ids) {
      u32 h = play(e, id, 0.0f, -1.0);
      if ((item = item_of(wd, e))) vn::array::push(item->auto_played, h);
    }
  }
  vn::array::clear(a.pending);
}

}  // namespace

void tick_animation(WorldData& wd, f64 dt) {
  if (!wd._anims) return;
  ProfileZone zone("vorn::world::anim::tick_animation");
  marks::mark(intern("world.tick.anim"), wd._id);
  WorldAnims& a = anims_of(wd);
  start_pending(wd);
  for (Clock& c : a.clocks) clock_advance(c, dt);
  if (parray<AnimActive>::size(a.active) <= 0) return;

  vn::Allocator* work = scratch();
  vn::Array<AnimSample> samples(work, 8);
  vn::Array<u64> done(work, 8);
  vn::Array<AnimSample> notify(work, 8);
  vn::Array<FiredEvent> fired(work, 8);
  bool edit = tag_has(wd._handle, core::id32("edit"));
  ID32 start_id = intern("start"), tick_id = intern("tick");

  u32 last = (u32)a.active._items.count;
  for (u32 d = 1; d < last; ++d) {
    AnimActive& r = a.active._items.items[d];
    AnimInterval& I = a.intervals[r.interval];
    f64 now, prev;
    if (edit) {
      now = prev = I.now;
    } else if (const Clock* c = I.clock ? clock_of(a, I.clock) : nullptr) {
      now = (f64)(f32)c->time;
      prev = (f64)(f32)c->prev_time;
    } else {
      now = (f64)(f32)wd._time;
      prev = (f64)(f32)(wd._time - wd._delta);
    }
    f64 p = (f64)interval_eval(now, I), p_prev = (f64)interval_eval(prev, I);
    bool has_fn = r.callbacks && r.callbacks->fn;
    if (has_fn && !r.start_sent) {
      r.start_sent = 1;
      queue_call(r.callbacks->fn, r.entity, r.handle, 0, 0, 0, 0, start_id);
    }
    f64 q = I.rate < 0.0f ? 1.0 - p : p;
    if (q >= 1.0) r.state = next_state(r.state);
    r.blend_left = std::max(0.0, r.blend_left - dt);
    f64 w = -1.0;
    if (r.blend != -1.0) {
      // A zero blend time is no blend at all: full weight at once.
      w = r.blend > 0.0 ? 1.0 - r.blend_left / r.blend : 1.0;
      if (w == 1.0) {
        r.blend = -1.0;
        r.blend_left = 0.0;
      }
    }
    if (r.state == 3) continue;
    if (r.state == 4 || !entity::valid(r.entity) || !r.source) {
      vn::array::push(done, (u64)r.entity | (u64)r.handle << 32);
      continue;
    }
    AnimEventFn fn = has_fn ? r.callbacks->fn : AnimEventFn{};
    vn::array::clear(notify);
    vn::array::clear(fired);
    f64 t = I.duration * p, t_prev = I.duration * p_prev;
    bool forward = I.rate >= 0.0f;
    u32 n = std::min((u32)r.source->tracks.count, kMaxTracks);
    for (u32 i = 0; i < n; ++i) {
      const AnimTrack& track = *r.source->tracks.items[i];
      if (!r.track_data[i]) continue;
      f64 v = track_value(track, t, r.ranges[i].from, r.ranges[i].to);
      f64 v_prev = track_value(track, t_prev, r.ranges[i].from, r.ranges[i].to);
      AnimSample s{r.entity, r.handle, track.id, track.kind, p, v, v - v_prev, w, r.callbacks, r.track_data[i]};
      vn::array::push(samples, s);
      if (track.notify) vn::array::push(notify, s);
      if (r.next_event[i].id != 0) check_event(r, i, track, t, forward, s, fired);
    }
    if (fn) {
      for (const AnimSample& s : notify) queue_call(fn, s.entity, s.anim, s.progress, s.value, s.track_kind, s.track_id, tick_id);
      for (const FiredEvent& f : fired)
        queue_call(fn, f.sample.entity, f.sample.anim, f.sample.progress, f.sample.value, f.sample.track_kind, f.sample.track_id,
                   (ID32)f.id);
    }
  }

  {
    ProfileZone apply("anim.apply");
    auto by_kind = [](const AnimSample& x, const AnimSample& y) { return x.track_kind < y.track_kind; };
    // Mostly one kind: the list is often in order already.
    if (!std::is_sorted(samples.items, samples.items + samples.count, by_kind))
      std::sort(samples.items, samples.items + samples.count, by_kind);
    vn::Array<AnimSample> run(work, 8);
    for (u64 i = 0; i < samples.count;) {
      u64 j = i;
      while (j < samples.count && samples.items[j].track_kind == samples.items[i].track_kind) ++j;
      AnimTrackType k = track_type(samples.items[i].track_kind);
      if (k.tick && i == 0 && j == samples.count) {
        k.tick(wd, samples);  // one kind: the whole list is its run
      } else if (k.tick) {
        vn::array::clear(run);
        vn::array::append(run, samples.items + i, j - i);
        k.tick(wd, run);
      }
      i = j;
    }
    // Asked from the kinds' ticks: every kind has ticked now. A stop may ask for more.
    for (u64 i = 0; i < a.stop_later.count; ++i)
      if (record_of(wd, a.stop_later.items[i])) stop(wd, a.stop_later.items[i]);
    vn::array::clear(a.stop_later);
    for (u64 entry : done) {
      Entity e = (Entity)(entry & 0xFFFFFFFFu);
      u32 anim = (u32)(entry >> 32);
      if (record_of(wd, anim))
        stop(wd, anim);
      else
        spdlog::info("anim / FAIL / on done / entity `{}` anim `{}`\n", e, anim);
    }
  }
}

}  // namespace vorn::world::anim
