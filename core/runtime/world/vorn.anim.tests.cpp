// Checks of animation: intervals and clocks, sources parsed from block rows, playback, the
// tick with its states, blends, events and callbacks, the modifier and material track kinds,
// the anim modifier's hooks, the script classes (through a VM of the case's own) and the
// plugin entry points.

#include <cmath>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "core/runtime/assets/vorn.assets.h"
#include "core/runtime/assets/vorn.assets.tests.h"
#include "core/runtime/render/vorn.render.basis.row.h"
#include "core/runtime/render/vorn.render.basis.testing.h"
#include "core/runtime/render/vorn.render.material.h"
#include "core/runtime/script/vorn.script.core.tests.h"
#include "core/runtime/world/vorn.anim.plugin.h"
#include "core/runtime/world/vorn.world.bind.h"
#include "core/runtime/world/vorn.world.context.h"
#include "core/runtime/blocks/vorn.blocks.tests.h"
#include "core/runtime/test/vorn.test.h"
#include "core/runtime/test/vorn.test.support.h"
#include "core/runtime/world/vorn.anim.h"
#include "core/runtime/world/vorn.anim.tests.h"
#include "core/runtime/world/vorn.world.tests.h"
#include "core/runtime/world/vorn.world.tick.h"
#include "core/runtime/wire/vorn.wire.h"

namespace vorn::world::anim {
namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("anim");

namespace {

using test_support::ScopedUniverse;
using namespace vorn::world::anim_fixtures;


constexpr const char* kTestSettingsType = "vorn: world/test/anim.settings";
constexpr const char* kCaptureKind = "vorn: world/test/capture.anim_track";
constexpr const char* kTargetModifier = "vorn: world/test/anim_target.modifier";

// `target` first: the tracks find every settings field by its name, wherever it stands.
const char kSettingsDefinition[] = R"(block = {
  fields = [
    { name = "target" type = "link" }
    { name = "field" type = "id32" }
    { name = "channel" type = "id32" }
    { name = "apply_mode" type = "id32" }
    { name = "modifier_type" type = "id32" }
    { name = "target_tag" type = "id32" }
    { name = "target_id" type = "id32" }
  ]
})";

// The same settings with strings for the id32 fields.
constexpr const char* kStringSettingsType = "vorn: world/test/anim.string_settings";
std::string string_settings_definition() {
  std::string text = kSettingsDefinition;
  for (size_t at = text.find("\"id32\""); at != std::string::npos; at = text.find("\"id32\"", at))
    text.replace(at, 6, "\"string\"");
  return text;
}

const char kTargetDefinition[] = R"(block = {
  fields = [
    { name = "n" type = "number" default = 0 }
    { name = "i" type = "int32" default = 0 }
    { name = "u8" type = "uint8" default = 0 }
    { name = "b" type = "boolean" default = false }
    { name = "f" type = "float32" default = 0 }
    { name = "v3" type = "float3" default = [0 0 0] }
    { name = "v2" type = "f64vec2" default = [0 0] }
    { name = "i4" type = "i32vec4" default = [0 0 0 0] }
    { name = "bv" type = "bvec3" }
    { name = "name" type = "id32" }
    { name = "i16" type = "int16" }
    { name = "u32" type = "uint32" }
    { name = "i64" type = "int64" }
    { name = "u64" type = "uint64" }
    { name = "id64" type = "id64" }
    { name = "v2f" type = "float2" }
    { name = "v4" type = "float4" }
    { name = "c" type = "color" }
    { name = "b2" type = "bvec2" }
    { name = "b4" type = "bvec4" }
    { name = "u8v3" type = "u8vec3" }
    { name = "i64v2" type = "i64vec2" }
    { name = "i8" type = "int8" }
    { name = "u16" type = "uint16" }
    { name = "i8v2" type = "i8vec2" }
    { name = "u16v4" type = "u16vec4" }
    { name = "u32v3" type = "u32vec3" }
    { name = "f64v4" type = "f64vec4" }
    { name = "f32v3" type = "f32vec3" }
    { name = "s" type = "string" }
    { name = "asset" type = "asset" }
  ]
})";



ID32 id(const char* text) { return strings::add(text); }

void define(const char* type, const char* text) { blocks::define(id(type), text, strlen(text)); }

void define_all() {
  define(kTestSettingsType, kSettingsDefinition);
  define(kTargetModifier, kTargetDefinition);
  define_anim_blocks();
}


// The capture kind: each parse makes a marker, each tick records its samples.
struct Captured {
  std::vector<AnimSample> samples;
  std::vector<u32> tick_calls;  // samples per tick call
  u32 parses = 0, resets = 0, destroys = 0;
  std::string order;  // "r" for reset, "d" for destroy
  std::vector<std::pair<ID32, f64>> numbers;  // retargets by a number: key and value
};
Captured g_capture;

void* capture_parse(WorldData&, blocks::BlockStruct, vn::Allocator* a, Entity, vn::Array<AnimKey>&, f64) {
  g_capture.parses += 1;
  return VN_NEW_TAG(a, "parse", u32, 7u);
}
void capture_tick(WorldData&, const vn::Array<AnimSample>& samples) {
  g_capture.tick_calls.push_back((u32)samples.count);
  for (const AnimSample& s : samples) g_capture.samples.push_back(s);
}
void capture_reset(WorldData&, Entity, void*) {
  g_capture.resets += 1;
  g_capture.order += "r";
}
void capture_destroy(WorldData&, vn::Allocator* a, Entity, void* data) {
  g_capture.destroys += 1;
  g_capture.order += "d";
  VN_DELETE(a, (u32*)data);
}

i32 capture_retarget(WorldData&, Entity, void*, ID32 what, const void* value) {
  if (what != core::id32("entity") && what != core::id32("material")) g_capture.numbers.push_back({what, *(const f64*)value});
  return 0;
}

void register_capture() {
  g_capture = Captured{};
  register_track_type(id(kCaptureKind), capture_parse, capture_tick, capture_reset, capture_destroy, capture_retarget);
}

// One track of the capture kind with linear keys (time, value) pairs.
std::string track(const char* name, std::vector<std::pair<double, double>> keys, const std::string& extra = "") {
  std::string s = std::string("{ id = \"") + name + "\" kind = \"" + kCaptureKind + "\" interpolation = \"linear\" keys = [";
  for (auto& [t, v] : keys) s += " { time = " + std::to_string(t) + " value = " + std::to_string(v) + " interpolation = \"unknown\" }";
  return s + " ] " + extra + " }";
}

bool near(double a, double b, double eps = 1e-5) { return std::fabs(a - b) <= eps; }

// A world with one entity that has animation state.
struct Stage {
  World w;
  Entity e;
  WorldData* wd;
  explicit Stage(const char* name) {
    define_all();
    w = create(id(name));
    e = entity::create(w);
    make(e);
    wd = get_data(w);
    register_capture();
  }
  void tick(f64 dt) {
    do_tick(w, dt);
  }
  // `n` ticks of `dt`, each followed by the frame's tick queue (the callbacks).
  void tick_flushed(int n, f64 dt) {
    for (int i = 0; i < n; ++i) {
      tick(dt);
      frame::flush_tick_queue();
    }
  }
};

// --- intervals and clocks -------------------------------------------------------------------

// An interval of the play count and range (end < 0 keeps the default range).
u32 make_interval(World w, f32 duration, f32 rate, i32 count, f32 start, f32 end) {
  u32 h = interval_create(w, duration, rate);
  interval_set_play_count(w, h, count);
  if (end >= 0) {
    interval_set_end(w, h, end);
    interval_set_start(w, h, start);
  }
  return h;
}

void intervals() {
  ScopedUniverse scope;
  World w = create(id("anim.test.interval"));
  struct Case {
    const char* what;
    f32 duration, rate;
    i32 count;
    f32 start, end;  // end < 0 keeps the default range
    f64 time;
    f32 expected;
  };
  // clang-format off
  const Case cases[] = {
    {"a quarter in at time 0.5",                    2,  1, 1, 0,   -1,  0.5, 0.25f},
    {"half at time 1",                              2,  1, 1, 0,   -1,  1,   0.5f},
    {"the end at time 2",                           2,  1, 1, 0,   -1,  2,   1.0f},
    {"held at the end later",                       2,  1, 1, 0,   -1,  9,   1.0f},
    {"an endless interval is half through play two", 2, 1, 0, 0,   -1,  3,   0.5f},
    {"reverse: 0.75 at time 0.5",                   2, -1, 1, 0,   -1,  0.5, 0.75f},
    {"reverse: 0 from time 2",                      2, -1, 1, 0,   -1,  2,   0.0f},
    {"reverse: still 0 later",                      2, -1, 1, 0,   -1,  7,   0.0f},
    {"a range 0.5..1.5 starts at 0.25",             2,  1, 1, 0.5, 1.5, 0,   0.25f},
    {"a range 0.5..1.5 is 0.5 at time 0.5",         2,  1, 1, 0.5, 1.5, 0.5, 0.5f},
    {"an empty range reads start/duration",         2,  1, 1, 1,   1,   0.7, 0.5f},
    {"an empty range reads start/duration later",   2,  1, 1, 1,   1,   30,  0.5f},
    {"double rate is twice as far",                 2,  2, 1, 0,   -1,  0.5, 0.5f},
    {"before the start reads the start",            2,  1, 1, 0,   -1, -1,   0.0f},
    {"a zero duration that plays once is done",     0,  1, 1, 0,   -1,  0,   1.0f},
    {"a zero duration played in reverse is done",   0, -1, 1, 0,   -1,  0,   0.0f},
    {"a zero duration that loops stays at 0",       0,  1, 0, 0,   -1,  5,   0.0f},
  };
  // clang-format on
  for (const Case& c : cases) {
    u32 h = make_interval(w, c.duration, c.rate, c.count, c.start, c.end);
    set_time(w, c.time);
    f32 got = interval_time(w, h);
    EXPECT(std::string("interval: ") + c.what + " (got " + std::to_string(got) + ")", near(got, c.expected) && !std::isnan(got));
    interval_destroy(w, h);
  }

  // Pause and resume keep the position, the plays done and the direction.
  {
    u32 h = interval_create(w, 2, 1);
    set_time(w, 0.6);
    interval_set_rate(w, h, 0);
    set_time(w, 5);
    EXPECT("pause: reads 0.3 while time runs on", near(interval_time(w, h), 0.3f));
    interval_set_rate(w, h, 1);
    EXPECT("resume: no jump", near(interval_time(w, h), 0.3f));
    set_time(w, 5.5);
    EXPECT("resume: runs on from 0.3", near(interval_time(w, h), 0.55f));
    interval_destroy(w, h);
  }
  {
    u32 h = interval_create(w, 1, 1);
    interval_set_play_count(w, h, 3);
    set_time(w, 1.5);  // half through the second play
    interval_set_rate(w, h, 0);
    EXPECT("pause in play two keeps the plays done", interval_get_now(w, h) > 1.0f && near(interval_time(w, h), 0.5f));
    set_time(w, 10);
    interval_set_rate(w, h, 1);
    set_time(w, 11.25);
    EXPECT("resumed play three is a quarter in", near(interval_time(w, h), 0.75f));
    set_time(w, 11.5);
    EXPECT("after the third play the interval holds at its end", near(interval_time(w, h), 1.0f));
    set_time(w, 40);
    EXPECT("and keeps holding", near(interval_time(w, h), 1.0f));
    interval_destroy(w, h);
  }
  // A rate change sets the play's elapsed time to the normalised time x duration at the new
  // speed: a positive rate keeps the position (from start 0), a negative one mirrors it.
  {
    struct Change {
      const char* what;
      f32 duration, start, end;  // end < 0 keeps the default range
      i32 count;
      f32 from;     // the rate the interval starts with, at world time 0
      f64 at;       // world time of the change
      f32 to;       // the new rate
      f64 later[3]; // world times after the change
      f32 expected[4];  // the reading at the change, then at each later time
    };
    // clang-format off
    const Change changes[] = {
      {"forward at its start reversed plays back from the end", 2, 0, -1, 1,  1, 0,   -1, {0.5, 1.5, 2},   {1, 0.75f, 0.25f, 0}},
      {"forward at its start reversed at double speed",         2, 0, -1, 1,  1, 0,   -2, {0.5, 1, 3},     {1, 0.5f, 0, 0}},
      {"forward mid-play reversed mirrors the position",        2, 0, -1, 1,  1, 0.6, -1, {1.1, 2, 9},     {0.7f, 0.45f, 0, 0}},
      {"forward finished reversed holds at the start",          2, 0, -1, 1,  1, 3,   -1, {3.5, 5, 9},     {0, 0, 0, 0}},
      {"reversed at its start turned forward holds at the end", 2, 0, -1, 1, -1, 0,    1, {0.5, 2, 9},     {1, 1, 1, 1}},
      {"reversed mid-play turned forward keeps the position",   2, 0, -1, 1, -1, 0.6,  1, {1.1, 1.2, 9},   {0.7f, 0.95f, 1, 1}},
      {"reversed finished turned forward plays from the start", 2, 0, -1, 1, -1, 3,    1, {3.5, 4, 5},     {0, 0.25f, 0.5f, 1}},
      {"reversed finished paused stays at the start",           2, 0, -1, 1, -1, 3,    0, {4, 9, 20},      {0, 0, 0, 0}},
      {"a reversed play paused keeps its position",             2, 0, -1, 1, -1, 0.5,  0, {3, 3, 3},       {0.75f, 0.75f, 0.75f, 0.75f}},
      {"from start 0.5 a forward rate adds the position to the start", 2, 0.5f, 2, 1, -1, 1, 1, {1.25, 1.5, 9}, {0.75f, 0.875f, 1, 1}},
      {"in play two of three a reversal keeps the play done",   1, 0, -1, 3,  1, 1.5, -1, {1.75, 2.9, 3.5}, {0.5f, 0.25f, 0.1f, 0}},
      {"in a range 0.25..0.75 of three plays a reversal keeps one play done", 1, 0.25f, 0.75f, 3, 1, 0.6, -1, {1, 1.25, 9}, {0.4f, 0.5f, 0.25f, 0.25f}},
      {"the last of two plays finished in reverse turned forward replays it", 1, 0, -1, 2, -1, 5, 1, {5.5, 6, 9}, {0, 0.5f, 1, 1}},
    };
    // clang-format on
    for (const Change& c : changes) {
      set_time(w, 0);
      u32 h = make_interval(w, c.duration, c.from, c.count, c.start, c.end);
      set_time(w, c.at);
      interval_set_rate(w, h, c.to);
      std::string got = std::to_string(interval_time(w, h));
      bool ok = near(interval_time(w, h), c.expected[0]);
      for (int k = 0; k < 3; ++k) {
        set_time(w, c.later[k]);
        got += " " + std::to_string(interval_time(w, h));
        ok = ok && near(interval_time(w, h), c.expected[k + 1]);
      }
      EXPECT(std::string("rate change: ") + c.what + " (got " + got + ")", ok);
      interval_destroy(w, h);
    }
    // A reversed play paused and resumed reversed mirrors its position: 0.75 -> 0.25.
    set_time(w, 0);
    u32 h = interval_create(w, 2, -1);
    set_time(w, 0.5);
    interval_set_rate(w, h, 0);
    set_time(w, 3);
    interval_set_rate(w, h, -1);
    EXPECT("a reversed resume mirrors the paused position", near(interval_time(w, h), 0.25f));
    set_time(w, 3.5);
    EXPECT("and runs back to the start", near(interval_time(w, h), 0.0f));
    interval_destroy(w, h);
  }
  {
    u32 h = interval_create(w, 2, 1);
    set_time(w, 2);
    interval_set_rate(w, h, 0);
    EXPECT("a paused finished single play reads 1", near(interval_time(w, h), 1.0f));
    interval_set_rate(w, h, 0.000001f);
    EXPECT("a rate below 0.00001 is a pause", interval_get_rate(w, h) == 0.0f);
    interval_destroy(w, h);
  }
  {
    u32 h = interval_create(w, 2, 1);
    set_time(w, 4);
    interval_set_now(w, h, 1);
    set_time(w, 4.5);
    EXPECT("set_now with offset 1 reads 0 before the delayed start", interval_time(w, h) == 0.0f);
    set_time(w, 5.5);
    EXPECT("and runs from the delayed start", near(interval_time(w, h), 0.25f));
    interval_set_start(w, h, 1.8f);
    interval_set_end(w, h, 1.2f);
    EXPECT("an end below the start is raised to it", interval_get_start(w, h) == 1.8f && interval_get_end(w, h) == 1.8f);
    interval_set_end(w, h, 1.9f);
    interval_set_start(w, h, 5.0f);
    EXPECT("a start beyond the duration is clamped and carries the end", interval_get_start(w, h) == 2.0f && interval_get_end(w, h) == 2.0f);
    interval_set_start(w, h, -3.0f);
    EXPECT("a start below 0 is clamped to 0", interval_get_start(w, h) == 0.0f);
    interval_set_duration(w, h, 4);
    EXPECT("set_duration resets the range", interval_get_start(w, h) == 0.0f && interval_get_end(w, h) == 4.0f &&
                                                 interval_get_duration(w, h) == 4.0f);
    interval_set_play_count(w, 0, 7);
    EXPECT("handle 0 changes the placeholder only",
            interval_get_play_count(w, 0) == 7 && interval_get_play_count(w, h) == 1);
    interval_destroy(w, h);
  }
  {
    u32 h = interval_create(w, 2, 1);
    interval_set_play_count(w, h, 0);
    set_time(w, 16777216.0 + 0.5);
    EXPECT("a clock time above 2^24 is read with f32 precision", interval_time(w, h) == 0.0f);
    interval_destroy(w, h);
  }
  // A paused interval reads its now as plays done + position; an endless one wraps it, and one
  // before its start by at least its plays reads the start.
  {
    struct Paused {
      const char* what;
      i32 count;
      f32 now, expected;
    };
    const Paused paused[] = {
        {"an endless paused interval wraps its now", 0, 2.25f, 0.25f},
        {"a paused interval past its plays reads its end", 2, 2.5f, 1.0f},
        {"a paused interval a whole play before its start reads the start", 1, -1.5f, 0.0f},
        {"a paused interval less than a play before its start reads the start", 2, -0.5f, 0.0f},
    };
    for (const Paused& c : paused) {
      u32 h = interval_create(w, 2, 0);
      interval_set_play_count(w, h, c.count);
      interval_set_time(w, h, c.now);
      EXPECT(std::string("paused: ") + c.what + " (got " + std::to_string(interval_time(w, h)) + ")",
             near(interval_time(w, h), c.expected));
      interval_destroy(w, h);
    }
  }
  // Paused before its start by more than a play, then resumed: all three plays are still to go.
  {
    u32 h = interval_create(w, 1, 0);
    interval_set_play_count(w, h, 3);
    interval_set_time(w, h, -1.5f);
    set_time(w, 10);
    interval_set_rate(w, h, 1);
    const f32 resumed = interval_time(w, h);
    set_time(w, 12.5);
    const f32 third = interval_time(w, h);
    set_time(w, 13.5);
    EXPECT("a resume from before the start plays all three plays",
           resumed == 0.0f && near(third, 0.5f) && near(interval_time(w, h), 1.0f));
    interval_destroy(w, h);
  }
  // A zero-length interval is done from the start: paused, it keeps every play done.
  {
    set_time(w, 0);
    u32 h = interval_create(w, 0, 1);
    interval_set_play_count(w, h, 3);
    interval_set_rate(w, h, 0);
    EXPECT("a zero-length interval of three plays paused at once reads done, its now the three plays",
           interval_time(w, h) == 1.0f && interval_get_now(w, h) == 3.0f);
    interval_destroy(w, h);
  }
  // A destroyed handle destroyed again leaves the live intervals alone.
  {
    u32 gone = interval_create(w, 2, 1), kept = interval_create(w, 4, 1);
    interval_set_play_count(w, kept, 5);
    interval_destroy(w, gone);
    interval_destroy(w, gone);
    EXPECT("a second destroy of a handle changes nothing",
           !interval_valid(w, gone) && interval_valid(w, kept) && interval_get_play_count(w, kept) == 5 &&
               interval_get_duration(w, kept) == 4.0f);
    interval_destroy(w, kept);
  }
  destroy(w);
  before_end();
}

// A world that is gone: its clocks and intervals read 0 and their setters do nothing; a stale
// clock of a live world reads 0 too.
void released_world_clocks() {
  ScopedUniverse scope;
  World w = create(id("anim.test.interval.gone"));
  const u32 clock = clock_create(w, 2.0f, true), stale = clock_create(w, 1.0f, true);
  const u32 h = interval_create(w, 2, 1);
  do_tick(w, 0.5);
  EXPECT("a live clock has a previous time", clock_prev_time(w, clock) == 0.0 && clock_time(w, clock) == 1.0);
  do_tick(w, 0.5);
  // The clock slot of a later generation.
  EXPECT("a stale clock's previous time reads 0",
         clock_prev_time(w, stale + (1u << 21)) == 0.0 && clock_prev_time(w, clock) == 1.0);
  world::destroy(w);
  before_end();
  EXPECT("the world is gone", get_data_live(w) == nullptr);
  interval_set_now(w, h, 1.0f);
  interval_set_rate(w, h, -1.0f);
  interval_destroy(w, h);
  EXPECT("a released world's clocks and intervals read 0",
         clock_time(w, clock) == 0.0 && clock_prev_time(w, clock) == 0.0 && interval_time(w, h) == 0.0f &&
             !interval_valid(w, h) && clock_create(w, 1.0f, true) == 0 && interval_create(w, 1.0f, 1.0f) == 0);
}

void clocks() {
  ScopedUniverse scope;
  World w = create(id("anim.test.clock"));
  u32 fast = clock_create(w, 2.0f, true);
  u32 frozen = clock_create(w, 1.0f, false);
  u32 h = interval_create(w, 4, 1);
  interval_set_clock(w, h, fast);
  const f64 steps[] = {0.25, 0.5, 0.125, 1.0};
  f64 total = 0;
  for (f64 dt : steps) {
    do_tick(w, dt);
    total += dt;
    EXPECT("a rate-2 clock reads twice the world time", near(clock_time(w, fast), 2 * total, 1e-12));
    EXPECT("its previous time is the time before the tick", near(clock_prev_time(w, fast), 2 * (total - dt), 1e-12));
    EXPECT("a clock created not running stays at 0", clock_time(w, frozen) == 0.0 && clock_prev_time(w, frozen) == 0.0);
  }
  EXPECT("an interval on the clock reads its time", near(interval_time(w, h), (f32)(2 * total / 4)));
  EXPECT("the interval names its clock", interval_get_clock(w, h) == fast);
  interval_set_clock(w, h, fast + (1u << 21));  // the clock slot of a later generation
  set_time(w, 1.0);
  EXPECT("a stale clock handle reads the world time instead of aborting", near(interval_time(w, h), 0.25f));
  destroy(w);
  before_end();
}

// --- sources ------------------------------------------------------------------------------------

// The source cache of inline animations, one key input at a time: the second row of one block
// and the first row of another block (of the same instance index) each get a parse of their
// own tracks.
void source_cache_keys() {
  ScopedUniverse scope;
  define_all();
  World w = create(id("anim.test.source cache"));
  WorldData& wd = *get_data(w);
  blocks::BlockStruct b = anim_block("tracks = [ { id = \"first\" } ]");
  const blocks::BlockInstance second = blocks::add(b);
  const std::string text = "{ tracks = [ { id = \"second\" } ] }";
  blocks::parse_fields_vn_text(b, second, text.data(), text.size());
  blocks::BlockStruct other = anim_block("tracks = [ { id = \"other\" } ]");
  auto track_of = [&](blocks::BlockStruct block, blocks::BlockInstance row) {
    const AnimSource* s = get_source(wd, block, row, 0, false);
    return s && s->tracks.count == 1 ? s->tracks.items[0]->id : 0;
  };
  const ID32 first_track = track_of(b, row0(b));
  EXPECT("another row of the block: its own tracks", first_track == core::id32("first") && track_of(b, second) == core::id32("second"));
  EXPECT("another block's row of the same index: its own tracks",
         row0(other) == row0(b) && track_of(other, row0(other)) == core::id32("other") && track_of(b, row0(b)) == first_track);
  blocks::destroy(other);
  blocks::destroy(b);
  destroy(w);
}

void sources() {
  ScopedUniverse scope;
  define_all();
  World w = create(id("anim.test.source"));
  WorldData& wd = *get_data(w);
  vn::Allocator* a = wd._allocator;
  struct Case {
    const char* what;
    const char* fields;
    f32 fps, rate;
    i32 play_count;
  };
  const Case cases[] = {
      {"an empty row gives the defaults", "", 30, 1, 1},
      {"loop with count 5 gives 0", "loop = true play_count = 5", 30, 1, 0},
      {"a count of 2.9 gives 2", "play_count = 2.9", 30, 1, 2},
      {"a count of -1.5 gives -1", "play_count = -1.5", 30, 1, -1},
      {"frame rate and rate are read", "fps = 60 rate = 0.5", 60, 0.5f, 1},
      {"a count no integer holds is refused: the default 1", "play_count = 1e300", 30, 1, 1},
  };
  for (const Case& c : cases) {
    blocks::BlockStruct b = anim_block(c.fields);
    AnimSource* s = parse_anim(a, b, row0(b), 0);
    EXPECT(std::string("parse: ") + c.what, s->fps == c.fps && s->rate == c.rate && s->play_count == c.play_count && s->tracks.count == 0);
    free_source(a, s);
    blocks::destroy(b);
  }
  {
    AnimSource* s = parse_anim(a, 0, 0, 0);
    EXPECT("parse of an invalid row gives play count 1 and no tracks", s && s->play_count == 1 && s->tracks.count == 0);
    free_source(a, s);
  }
  {
    // An interpolation of no known name reads as curve (the default) between the keys, told
    // once a track as it is read.
    const auto value_at = [&](const std::string& track_fields, const std::string& key_fields, f64 t, i32* lines) {
      blocks::BlockStruct b = anim_block("tracks = [ { id = \"odd\" " + track_fields + " keys = [ { time = 0 value = 0 " + key_fields +
                                         " } { time = 1 value = 1 " + key_fields + " } { time = 2 value = 0 } ] } ]");
      AnimSource* s = nullptr;
      const i32 n = test::count_problem_lines("track `odd` has the interpolation", [&] { s = parse_anim(a, b, row0(b), 0); });
      if (lines) *lines = n;
      const f64 v = s && s->tracks.count == 1 ? track_value(*s->tracks.items[0], t, 10, 20) : -1.0;
      const f64 v2 = s && s->tracks.count == 1 ? track_value(*s->tracks.items[0], t + 1.0, 10, 20) : -1.0;
      free_source(a, s);
      blocks::destroy(b);
      return std::pair{v, v2};
    };
    const auto curve = value_at("", "", 0.25, nullptr);
    const auto linear = value_at("", "interpolation = \"linear\"", 0.25, nullptr);
    struct Case {
      const char* what;
      std::string track, key, name;
    };
    const Case cases[] = {
        {"a track's unknown name its keys defer to", "interpolation = \"cubic\"", "interpolation = \"unknown\"", "`cubic`"},
        {"a key's unknown name", "interpolation = \"linear\"", "interpolation = \"wobbly\"", "`wobbly`"},
    };
    for (const Case& c : cases) {
      i32 lines = 0;
      const auto got = value_at(c.track, c.key, 0.25, &lines);
      std::string text;
      {
        test::LogCapture log(spdlog::level::warn);
        value_at(c.track, c.key, 0.25, nullptr);
        text = log.text();
      }
      EXPECT(std::string(c.what) + " reads as curve between both pairs of keys (" + std::to_string(got.first) + ", " +
                 std::to_string(got.second) + ")",
             near(got.first, curve.first) && near(got.second, curve.second) && !near(curve.first, linear.first) && got.first > 10.0);
      EXPECT(std::string(c.what) + " is told once, naming it", lines == 1 && text.find(c.name) != std::string::npos);
    }
    // Known names tell nothing, nor a track's unknown one that no key defers to.
    const std::pair<const char*, const char*> quiet_cases[] = {
        {"cubic", "curve"}, {"cubic", "linear"}, {"cubic", "discrete"}, {"linear", "unknown"}, {"discrete", "unknown"}};
    for (const auto& [track, key] : quiet_cases) {
      i32 quiet = -1;
      value_at(std::string("interpolation = \"") + track + "\"", std::string("interpolation = \"") + key + "\"", 0.25, &quiet);
      EXPECT(std::string("a track of ") + track + " with keys of " + key + " tells nothing", quiet == 0);
    }
  }
  {
    blocks::BlockStruct b = anim_block(
        "tracks = [ { } { id = \"pos\" interpolation = \"linear\" tick_event = true range = [10 20] "
        "keys = [ { time = 0.5 value = 1 slope_out = 45 interpolation = \"discrete\" } { time = 2.5 value = 3 } ] "
        "events = [ { time = 1 id = 3.7 } { time = 2 id = -1e300 } ] } ]");
    AnimSource* s = parse_anim(a, b, row0(b), 0);
    EXPECT("parse: two tracks", s->tracks.count == 2);
    if (s->tracks.count == 2) {
      const AnimTrack& t0 = *s->tracks.items[0];
      EXPECT("a bare track gets the id \"track\", \"curve\" and range (0, 1)",
              t0.id == core::id32("track") && t0.interpolation == core::id32("curve") && t0.range[0] == 0 && t0.range[1] == 1 &&
                  t0.kind == 0 && t0.notify == 0);
      const AnimTrack& t1 = *s->tracks.items[1];
      EXPECT("track fields are read", t1.id == core::id32("pos") && t1.interpolation == core::id32("linear") && t1.notify == 1 &&
                                           t1.range[0] == 10 && t1.range[1] == 20);
      EXPECT("keys are read in order", t1.keys.count == 2 && t1.keys.items[0].time == 0.5 && t1.keys.items[0].slope_out == 45.0f &&
                                            t1.keys.items[0].interpolation == core::id32("discrete") &&
                                            t1.keys.items[1].interpolation == core::id32("curve") && t1.keys.items[1].value == 3);
      EXPECT("an event id of 3.7 is stored as 3, one no integer holds is left out",
             t1.events.count == 1 && t1.events.items[0].id == 3 && t1.events.items[0].time == 1);
    }
    free_source(a, s);
    AnimSource* cached = get_source(wd, b, row0(b), 0, false);
    EXPECT("get_source keeps one parse per block row", get_source(wd, b, row0(b), 0, false) == cached);
    AnimSource* fresh = get_source(wd, b, row0(b), 0, true);
    EXPECT("refresh parses again", fresh != cached && get_source(wd, b, row0(b), 0, false) == fresh);
    blocks::destroy(b);
  }
  // Key segments.
  {
    f32 p[8];
    AnimKey k0, k1;
    k0.weight_out = 1;
    k1.time = 1;
    k1.value = 1;
    k1.weight_in = 1;
    key_segment(k0, k1, p);
    EXPECT("flat handles run level out of both keys", p[0] == 0 && p[1] == 0 && p[2] == 1 && p[3] == 0 && p[4] == 1 && p[5] == 1 &&
                                                          p[6] == 0 && p[7] == 1);
    k0.slope_out = 45;
    k0.weight_out = (f32)std::sqrt(2.0);
    key_segment(k0, k1, p);
    EXPECT("slope 45 with weight sqrt 2 puts the handle at (1, -1)", near(p[2], 1) && near(p[3], -1));
  }
  // Track values.
  {
    AnimTrack t(a);
    t.interpolation = core::id32("curve");
    EXPECT("a track without keys outputs 0", track_value(t, 0.5, 10, 20) == 0.0);
    AnimKey k0, k1;
    k0.interpolation = core::id32("linear");
    k1.time = 1;
    k1.value = 1;
    vn::array::push(t.keys, k0);
    vn::array::push(t.keys, k1);
    EXPECT("linear at 0.5 gives 15 in range {10, 20}", near(track_value(t, 0.5, 10, 20), 15.0));
    EXPECT("at the last key the value is mapped into the range", near(track_value(t, 1.0, 10, 20), 20.0));
    EXPECT("past the last key the value is mapped into the range", near(track_value(t, 3.0, 10, 20), 20.0));
    EXPECT("before the first key the value is mapped into the range", near(track_value(t, -1.0, 10, 20), 10.0));
    t.keys.items[0].interpolation = core::id32("discrete");
    EXPECT("discrete holds the key's value until the next key", near(track_value(t, 0.99, 10, 20), 10.0));
    t.keys.items[0].value = 0.25;
    EXPECT("discrete maps a held 0.25 into the range {10, 20}: 12.5", near(track_value(t, 0.5, 10, 20), 12.5));
    t.keys.items[0].value = 0;
    t.keys.items[0].interpolation = core::id32("unknown");
    EXPECT("unknown takes the track's (curve): 0.5 at the middle", near(track_value(t, 0.5, 0, 1), 0.5));
    EXPECT("a curve at a quarter gives 0.15625", near(track_value(t, 0.25, 0, 1), 0.15625));
    t.keys.items[0].weight_out = 0.3f;
    t.keys.items[1].weight_in = 0.8f;
    EXPECT("with zero slopes the weights do not change the curve", near(track_value(t, 0.25, 0, 1), 0.15625));
    t.keys.items[0].slope_out = 30;
    EXPECT("a positive outgoing slope bends the curve below the key", track_value(t, 0.1, 0, 1) < 0.0);
    const f64 bent = track_value(t, 0.5, 10, 20);
    t.keys.items[0].interpolation = core::id32("bouncy");
    EXPECT("an interpolation of no known name reads as the curve", track_value(t, 0.5, 10, 20) == bent && bent != 0.0);
  }
  {
    // A curve from (0.5, 2) to (2.5, -3), flat at both keys: each key's time and value a term
    // of its own. A quarter of the way: 2 * 0.75^3 + 3 * 0.75^2 * 0.25 * 2 - 3 * 0.75 * 0.25^2 * 3 - 3 * 0.25^3.
    AnimTrack t(a);
    t.interpolation = core::id32("curve");
    AnimKey k0, k1;
    k0.time = 0.5;
    k0.value = 2;
    k1.time = 2.5;
    k1.value = -3;
    vn::array::push(t.keys, k0);
    vn::array::push(t.keys, k1);
    EXPECT("a curve from (0.5, 2) to (2.5, -3) reads 1.21875 a quarter of the way, mapped into {10, 20}",
           near(track_value(t, 1.0, 10, 20), 10 + 10 * 1.21875));
    EXPECT("and -0.5 half way", near(track_value(t, 1.5, 0, 1), -0.5));
  }
  // Track kinds.
  {
    register_track_type(id(kCaptureKind), capture_parse, nullptr, nullptr, nullptr, nullptr);
    register_track_type(id(kCaptureKind), nullptr, capture_tick, nullptr, capture_destroy, nullptr);
    AnimTrackType k = track_type(id(kCaptureKind));
    EXPECT("registering a kind again keeps only the second set", !k.parse && k.tick == capture_tick && k.destroy == capture_destroy);
  }
  destroy(w);
  before_end();
}

// --- playback and tick --------------------------------------------------------------------------

void playback() {
  ScopedUniverse scope;
  Stage s("anim.test.playback");
  blocks::BlockStruct b = anim_block("tracks = [ " + track("a", {{0.5, 0}, {2.5, 1}}) + " ]");
  u32 first = play_block(s.e, b, row0(b), 0, 0.0f, -1.0, false);
  u32 second = play_block(s.e, b, row0(b), 0, 0.0f, -1.0, false);
  u32 third = play_block(s.e, b, row0(b), 0, 0.0f, -1.0, false);
  vn::Array<u32> active(vn::default_allocator());
  get_active_anims(s.e, active);
  EXPECT("three plays give three handles in start order",
          first && second && third && active.count == 3 && active.items[0] == first && active.items[2] == third);
  EXPECT("keys from 0.5 to 2.5 give duration 2", interval_get_duration(s.w, get_interval(s.e, first)) == 2.0f);
  stop_anim(s.e, first, false);
  vn::array::clear(active);
  get_active_anims(s.e, active);
  EXPECT("stopping the first moves the third into its place",
          active.count == 2 && active.items[0] == third && active.items[1] == second && !valid(s.e, first));
  stop_anim(s.e, first, false);
  EXPECT("stopping a stopped handle does nothing", valid(s.e, second) && valid(s.e, third));
  set_persist(s.e, second, true);
  u8 persisted = get_state(s.e, second);
  set_persist(s.e, second, false);
  EXPECT("persist gives state 5, then 1", persisted == 5 && get_state(s.e, second) == 1);
  EXPECT("track ranges: the track's own, (0, 0) for a missing track",
          track_get_range(s.e, second, id("a")).to == 1.0 && track_get_range(s.e, second, id("zz")).from == 0.0 &&
              track_get_range(s.e, second, id("zz")).to == 0.0 && has_track(s.e, second, id("a")) && !has_track(s.e, second, id("zz")));
  track_set_range(s.e, second, id("a"), 3, 4);
  EXPECT("track_set_range overrides the range", track_get_range(s.e, second, id("a")).from == 3.0);
  EXPECT("track_set of a missing track is -1, of a kind without retarget 0",
          track_set(s.e, second, id("zz"), id("entity"), &s.e) == -1 && track_set(s.e, second, id("a"), id("entity"), &s.e) == 0);

  // Reset runs each kind's reset before its destroy.
  g_capture.order.clear();
  stop_anim(s.e, second, true);
  EXPECT("stop with reset: reset, then destroy", g_capture.order == "rd");

  // Offset and rate place the start: rate 2, offset 1 starts 0.5 s back.
  set_time(s.w, 10);
  blocks::BlockStruct fast = anim_block("rate = 2 tracks = [ " + track("a", {{0.5, 0}, {2.5, 1}}) + " ]");
  u32 h = play_block(s.e, fast, row0(fast), 0, 1.0f, -1.0, false);
  EXPECT("offset 1 at rate 2 starts half a second back", interval_get_now(s.w, get_interval(s.e, h)) == 9.5f);
  // A paused source (rate 0) plays without dividing by zero.
  blocks::BlockStruct paused = anim_block("rate = 0 tracks = [ " + track("a", {{0, 0}, {2, 1}}) + " ]");
  u32 p = play_block(s.e, paused, row0(paused), 0, 1.0f, -1.0, false);
  EXPECT("a rate-0 source starts paused at its offset", p && near(get_interval_time(s.e, p), 0.5f));
  set_interval_time(s.e, p, 0.25f);
  EXPECT("set_interval_time on a paused animation", near(get_interval_time(s.e, p), 0.25f));
  set_interval_time(s.e, h, 0.25f);
  EXPECT("set_interval_time on a running animation", near(get_interval_time(s.e, h), 0.25f));
  // Seeking reads back the time given at either rate sign, with the range's start moved.
  {
    struct Seek {
      f32 rate, start, t, expected;
    };
    const Seek seeks[] = {{1, 0, 0.8f, 0.8f},  {-1, 0, 0.25f, 0.25f}, {-2, 0, 0.8f, 0.8f},
                          {-1, 0.5f, 0.75f, 0.75f}, {1, 0.5f, 0.75f, 0.75f}, {-1, 0.5f, 0.1f, 0.25f}};
    for (const Seek& k : seeks) {
      u32 a = play_block(s.e, b, row0(b), 0, 0.0f, -1.0, false);
      const u32 iv = get_interval(s.e, a);
      interval_set_rate(s.w, iv, k.rate);
      interval_set_start(s.w, iv, k.start);
      set_interval_time(s.e, a, k.t);
      const f32 got = get_interval_time(s.e, a);
      EXPECT("seek at rate " + std::to_string(k.rate) + " from start " + std::to_string(k.start) + " to " +
                 std::to_string(k.t) + " reads " + std::to_string(k.expected) + " (got " + std::to_string(got) + ")",
             near(got, k.expected));
      stop_anim(s.e, a, false);
    }
  }
  // Keys at negative times.
  blocks::BlockStruct neg = anim_block("tracks = [ " + track("a", {{-3, 0}, {-1, 1}}) + " ]");
  u32 n = play_block(s.e, neg, row0(neg), 0, 0.0f, -1.0, false);
  EXPECT("keys at negative times span their duration", interval_get_duration(s.w, get_interval(s.e, n)) == 2.0f);

  // More than 16 tracks are refused.
  {
    std::string many;
    for (int i = 0; i < 17; ++i) many += track(("t" + std::to_string(i)).c_str(), {{0, 0}, {1, 1}});
    blocks::BlockStruct big = anim_block("tracks = [ " + many + " ]");
    test::LogCapture log;
    u32 refused = play_block(s.e, big, row0(big), 0, 0.0f, -1.0, false);
    EXPECT("a source of 17 tracks is refused with an error", refused == 0 && log.has("at most `16` can play"));
    blocks::destroy(big);
  }
  // An entity without the anim state.
  {
    Entity bare = entity::create(s.w);
    test::LogCapture log;
    EXPECT("playing on an entity without anim state is refused, not an abort",
            play_block(bare, b, row0(b), 0, 0.0f, -1.0, false) == 0 && log.has("has no anim modifier"));
    EXPECT("has is false without the item", !has(bare) && has(s.e));
  }
  // A second callback frees the first.
  {
    u32 c = play_block(s.e, b, row0(b), 0, 0.0f, -1.0, false);
    int calls_a = 0, calls_b = 0;
    on_event(s.e, c, [&](Entity, u32, f64, f64, ID32, ID32, ID32) { ++calls_a; });
    on_event(s.e, c, [&](Entity, u32, f64, f64, ID32, ID32, ID32) { ++calls_b; });
    stop_anim(s.e, c, false);
    frame::flush_tick_queue();
    EXPECT("a replaced callback is dropped; the current one hears complete", calls_a == 0 && calls_b == 1);
  }
  stop_all(s.e, false);
  vn::array::clear(active);
  get_active_anims(s.e, active);
  EXPECT("stop_all leaves nothing", active.count == 0);
  u32 before = g_capture.destroys;
  u32 last = play_block(s.e, b, row0(b), 0, 0.0f, -1.0, false);
  entity::destroy(s.e);
  EXPECT("has is false for a destroyed entity", !has(s.e));
  test_support::settle_world(s.w);
  EXPECT("entity teardown frees its animations", !valid(s.e, last) && g_capture.destroys == before + 1);
  for (blocks::BlockStruct x : {b, fast, paused, neg}) blocks::destroy(x);
  destroy(s.w);
  before_end();
}

// Events a callback heard, as text.
struct Heard {
  std::vector<std::string> events;
  std::vector<std::pair<f64, f64>> values;
  std::vector<std::pair<ID32, ID32>> tracks;  // (kind, track) of each call
  void hook(Entity e, u32 anim) {
    on_event(e, anim, [this](Entity, u32, f64 progress, f64 value, ID32 kind, ID32 track, ID32 event) {
      tracks.push_back({kind, track});
      const char* names[] = {"start", "tick", "complete"};
      std::string text = std::to_string(event);
      for (const char* n : names)
        if (event == strings::add(n)) text = n;
      events.push_back(text);
      values.push_back({progress, value});
    });
  }
  std::string joined() const {
    std::string s;
    for (const std::string& e : events) s += (s.empty() ? "" : " ") + e;
    return s;
  }
};

// Handles that name nothing: a stopped animation, an entity destroyed but not yet torn down, an
// entity without anim state. Reads answer 0 or nothing, writes change nothing, and the tick
// stops a destroyed entity's animation without sampling it.
u32 g_refused_resets = 0;

// Track kinds that own nothing: one whose data lives elsewhere and has no destroy, one whose
// parse refuses a track. Stopping their animation calls neither a missing destroy nor a
// destroy of nothing.
u32 g_kept_data = 5;
i32 g_refusing_destroys = 0;
void* kept_parse(WorldData&, blocks::BlockStruct, vn::Allocator*, Entity, vn::Array<AnimKey>&, f64) { return &g_kept_data; }
void* refusing_parse(WorldData&, blocks::BlockStruct, vn::Allocator*, Entity, vn::Array<AnimKey>&, f64) { return nullptr; }
void refusing_destroy(WorldData&, vn::Allocator*, Entity, void*) { g_refusing_destroys += 1; }

void track_kinds_owning_nothing() {
  ScopedUniverse scope;
  Stage s("anim.test.owning_nothing");
  register_track_type(id("anim.test/kept.anim_track"), kept_parse, nullptr, nullptr, nullptr, nullptr);
  register_track_type(id("anim.test/refusing.anim_track"), refusing_parse, nullptr, nullptr, refusing_destroy, nullptr);
  g_refusing_destroys = 0;
  auto of_kind = [](const char* name, const char* kind) {
    return std::string("{ id = \"") + name + "\" kind = \"" + kind +
           "\" interpolation = \"linear\" keys = [ { time = 0 value = 0 } { time = 1 value = 1 } ] }";
  };
  blocks::BlockStruct b = anim_block("tracks = [ " + of_kind("k", "anim.test/kept.anim_track") + " " +
                                     of_kind("r", "anim.test/refusing.anim_track") + " " + track("a", {{0, 0}, {1, 1}}) + " ]");
  for (bool by_stop : {true, false}) {
    const std::string how = by_stop ? " (stopped)" : " (played out)";
    const u32 destroys_before = g_capture.destroys;
    const u32 h = play_block(s.e, b, row0(b), 0, 0.0f, -1.0, false);
    s.tick_flushed(1, 0.25);
    if (by_stop)
      stop_anim(s.e, h, false);
    else
      s.tick_flushed(10, 0.5);
    EXPECT("the animation ends; the capture track's data alone is destroyed" + how,
           h && !valid(s.e, h) && g_capture.destroys == destroys_before + 1 && g_refusing_destroys == 0 && g_kept_data == 5);
  }
  destroy(s.w);
  before_end();
}

void playback_refusals() {
  ScopedUniverse scope;
  Stage s("anim.test.playback.refusals");
  blocks::BlockStruct b = anim_block("tracks = [ " + track("a", {{0, 0}, {2, 1}}) + " ]");
  vn::Array<ID32> list(vn::default_allocator());
  vn::array::push(list, id("anim.test/any.anim"));
  {
    const u32 live = play_block(s.e, b, row0(b), 0, 0.0f, -1.0, false);
    const u32 gone = play_block(s.e, b, row0(b), 0, 0.0f, -1.0, false);
    stop_anim(s.e, gone, false);
    track_set_range(s.e, gone, id("a"), 5, 6);
    set_interval_time(s.e, gone, 0.5f);
    const AnimRange range = track_get_range(s.e, gone, id("a"));
    EXPECT("a stopped animation answers -1 to track_set, range (0, 0) and interval 0",
           track_set(s.e, gone, id("a"), id("entity"), &s.e) == -1 && range.from == 0.0 && range.to == 0.0 &&
               get_interval(s.e, gone) == 0 && get_interval_time(s.e, gone) == 0.0f);
    EXPECT("and the live one keeps its own range and interval",
           track_get_range(s.e, live, id("a")).to == 1.0 && get_interval(s.e, live) != 0 && get_interval_time(s.e, live) == 0.0f);
    stop_anim(s.e, live, false);
  }
  // Destroyed in this tick before the animation step (the world's teardown comes at the next
  // resolve): the step stops the entity's animation, with "complete" and without a sample.
  {
    Entity d = entity::create(s.w);
    make(d);
    const u32 da = play_block(d, b, row0(b), 0, 0.0f, -1.0, false);
    Heard heard;
    heard.hook(d, da);
    const u32 destroys = g_capture.destroys;
    entity::destroy(d);
    g_capture.samples.clear();
    tick_animation(*s.wd, 0.25);
    frame::flush_tick_queue();
    bool sampled = false;
    for (const AnimSample& x : g_capture.samples) sampled = sampled || x.anim == da;
    EXPECT("the tick stops a destroyed entity's animation without sampling it",
           da && !sampled && heard.joined() == "start complete" && g_capture.destroys == destroys + 1);
    test_support::settle_world(s.w);
  }
  // Torn down: the entity's calls are refused, its reads answer nothing.
  {
    Entity d = entity::create(s.w);
    make(d);
    const u32 da = play_block(d, b, row0(b), 0, 0.0f, -1.0, false);
    entity::destroy(d);
    test_support::settle_world(s.w);
    make(d);
    test::LogCapture log;
    const u32 refused = play_block(d, b, row0(b), 0, 0.0f, -1.0, false);
    const u32 resets = g_capture.resets;
    stop_anim(d, da, true);
    stop_all(d, true);
    set_auto_play(d, list);
    stop_auto_played(d);
    destroy(d);
    vn::Array<ID32> play_list(vn::default_allocator());
    vn::Array<u32> played(vn::default_allocator());
    get_auto_play(d, play_list);
    get_auto_played(d, played);
    EXPECT("a torn-down entity is refused a play, with its line, and answers no state, source or lists",
           da && refused == 0 && log.has("has no anim modifier") && !has(d) && get_state(d, da) == 0 &&
               get_source_id(d, da) == 0 && play_list.count == 0 && played.count == 0 && g_capture.resets == resets);
  }
  // No anim state: auto-play and stops change nothing.
  {
    Entity bare = entity::create(s.w);
    set_auto_play(bare, list);
    stop_auto_played(bare);
    stop_all(bare, true);
    vn::Array<ID32> play_list(vn::default_allocator());
    get_auto_play(bare, play_list);
    EXPECT("an entity without anim state keeps no auto-play list", play_list.count == 0 && !has(bare));
  }
  // An animation's own interval goes only with the animation.
  {
    const u32 h = play_block(s.e, b, row0(b), 0, 0.0f, -1.0, false);
    const u32 own = plugin::world_anim_get_interval(s.e, h);
    test::LogCapture log;
    plugin::world_interval_destroy(s.w, own);
    s.tick(0.25);
    EXPECT("destroying an animation's own interval is refused with its line; the animation plays on",
           log.has("belongs to animation") && interval_valid(s.w, own) && valid(s.e, h) && near(get_interval_time(s.e, h), 0.125f));
    stop_anim(s.e, h, false);
    EXPECT("its stop frees the interval", !interval_valid(s.w, own));
  }
  // A paused source of one key has no length: it starts at 0 whatever the offset.
  {
    blocks::BlockStruct one = anim_block("rate = 0 tracks = [ " + track("a", {{1, 0.5}}) + " ]");
    const u32 h = play_block(s.e, one, row0(one), 0, 1.0f, -1.0, false);
    const f32 t = get_interval_time(s.e, h);
    EXPECT("a paused one-key source starts at 0 (got " + std::to_string(t) + ")", h && t == 0.0f);
    stop_anim(s.e, h, false);
    blocks::destroy(one);
  }
  // A row whose tracks field is no list holds no animation.
  {
    define("vorn: world/test/anim.flat", "block = { fields = [ { name = \"tracks\" type = \"number\" default = 2 } ] }");
    blocks::BlockStruct flat = blocks::create(id("vorn: world/test/anim.flat"));
    blocks::add(flat);
    test::LogCapture log;
    EXPECT("a row whose tracks are a number is refused with its line",
           play_block(s.e, flat, row0(flat), 0, 0.0f, -1.0, false) == 0 && log.has("holds no animation"));
    blocks::destroy(flat);
  }
  // A forward seek before the range's start waits at the start until the clock reaches it.
  {
    set_time(s.w, 20);
    const u32 h = play_block(s.e, b, row0(b), 0, 0.0f, -1.0, false);
    interval_set_start(s.w, get_interval(s.e, h), 0.5f);
    set_interval_time(s.e, h, 0.1f);
    const f32 at = get_interval_time(s.e, h);
    set_time(s.w, 20.5);
    const f32 later = get_interval_time(s.e, h);
    EXPECT("a seek before the start reads the start, and half a second on a quarter past it (got " + std::to_string(at) +
               ", " + std::to_string(later) + ")",
           near(at, 0.25f) && near(later, 0.5f));
    stop_anim(s.e, h, false);
  }
  // A kind whose parse refuses its track is not reset for it; the other kinds are.
  {
    g_refused_resets = 0;
    const char* refusing = "vorn: world/test/refusing.anim_track";
    register_track_type(
        id(refusing), [](WorldData&, blocks::BlockStruct, vn::Allocator*, Entity, vn::Array<AnimKey>&, f64) -> void* { return nullptr; },
        capture_tick, [](WorldData&, Entity, void*) { ++g_refused_resets; }, capture_destroy, nullptr);
    blocks::BlockStruct two = anim_block("tracks = [ { id = \"r\" kind = \"" + std::string(refusing) +
                                         "\" keys = [ { time = 0 } { time = 1 value = 1 } ] } " + track("a", {{0, 0}, {1, 1}}) + " ]");
    const u32 h = play_block(s.e, two, row0(two), 0, 0.0f, -1.0, false);
    const u32 resets = g_capture.resets;
    stop_anim(s.e, h, true);
    EXPECT("a stop with reset skips the refused track's kind and resets the other",
           h && g_refused_resets == 0 && g_capture.resets == resets + 1);
    blocks::destroy(two);
  }
  blocks::destroy(b);
  world::destroy(s.w);
  before_end();
}

void tick_states() {
  ScopedUniverse scope;
  Stage s("anim.test.tick");
  blocks::BlockStruct b = anim_block("tracks = [ " + track("a", {{0, 0}, {2, 1}}) + " ]");
  u32 h = play_block(s.e, b, row0(b), 0, 0.0f, -1.0, false);
  Heard heard;
  heard.hook(s.e, h);
  std::vector<u8> states;
  std::vector<u32> sample_counts;
  for (int i = 0; i < 5; ++i) {
    u32 before = (u32)g_capture.samples.size();
    s.tick(1.0);
    states.push_back(valid(s.e, h) ? get_state(s.e, h) : 0);
    sample_counts.push_back((u32)g_capture.samples.size() - before);
    frame::flush_tick_queue();
  }
  EXPECT("states: 1, then 2 at the end, 3, then stopped",
          states[0] == 1 && states[1] == 2 && states[2] == 3 && states[3] == 0 && !valid(s.e, h));
  EXPECT("the end step applies the final value, the next applies nothing",
          sample_counts[1] == 1 && g_capture.samples[1].value == 1.0 && sample_counts[2] == 0 && sample_counts[3] == 0);
  EXPECT("start once, then complete", heard.joined() == "start complete");
  // The second cycle, in the record the first one left: the same states and a start of its own.
  u32 again = play_block(s.e, b, row0(b), 0, 0.0f, -1.0, false);
  Heard heard_again;
  heard_again.hook(s.e, again);
  std::vector<u8> states_again;
  for (int i = 0; i < 5; ++i) {
    s.tick(1.0);
    states_again.push_back(valid(s.e, again) ? get_state(s.e, again) : 0);
    frame::flush_tick_queue();
  }
  EXPECT("played again: states 1, 2, 3, then stopped, and start then complete once more",
         states_again == std::vector<u8>({1, 2, 3, 0, 0}) && heard_again.joined() == "start complete" && heard.joined() == "start complete");

  // Persistent animations keep applying their end values with delta 0.
  u32 p = play_block(s.e, b, row0(b), 0, 0.0f, -1.0, false);
  set_persist(s.e, p, true);
  g_capture.samples.clear();
  for (int i = 0; i < 5; ++i) s.tick(1.0);
  EXPECT("a persistent animation is applied every tick", g_capture.samples.size() == 5 && valid(s.e, p) && get_state(s.e, p) == 5);
  EXPECT("past the end its delta is 0", !g_capture.samples.empty() && g_capture.samples.back().delta == 0.0 && g_capture.samples.back().value == 1.0);
  stop_anim(s.e, p, false);

  // Reverse play ends when the progress falls to 0.
  blocks::BlockStruct rev = anim_block("rate = -1 tracks = [ " + track("a", {{0, 0}, {2, 1}}) + " ]");
  u32 r = play_block(s.e, rev, row0(rev), 0, 0.0f, -1.0, false);
  s.tick(1.0);
  u8 mid = get_state(s.e, r);
  s.tick(1.0);
  EXPECT("reverse play reaches its end at progress 0", mid == 1 && get_state(s.e, r) == 2);
  stop_anim(s.e, r, false);

  // On a clock of its own (placed at its start there): a rate-2 clock plays it twice as fast as
  // the world, the change of each tick taken between the clock's two readings; a stopped clock
  // holds it.
  {
    const u32 fast = clock_create(s.w, 2.0f, true), frozen = clock_create(s.w, 1.0f, false);
    const u32 on_fast = play_block(s.e, b, row0(b), 0, 0.0f, -1.0, false);
    interval_set_clock(s.w, get_interval(s.e, on_fast), fast);
    interval_set_time(s.w, get_interval(s.e, on_fast), 0.0f);
    s.tick(0.25);
    const u32 on_frozen = play_block(s.e, b, row0(b), 0, 0.0f, -1.0, false);
    interval_set_clock(s.w, get_interval(s.e, on_frozen), frozen);
    interval_set_time(s.w, get_interval(s.e, on_frozen), 0.0f);
    g_capture.samples.clear();
    s.tick(0.25);
    f64 fast_value = -1, fast_delta = -1, frozen_value = -1;
    for (const AnimSample& x : g_capture.samples) {
      if (x.anim == on_fast) fast_value = x.value, fast_delta = x.delta;
      if (x.anim == on_frozen) frozen_value = x.value;
    }
    EXPECT("a rate-2 clock: track time 1 after half a second, 0.5 of it in the last tick, and a stopped clock holds at 0",
           near(fast_value, 0.5) && near(fast_delta, 0.25) && frozen_value == 0.0);
    stop_anim(s.e, on_fast, false);
    stop_anim(s.e, on_frozen, false);
  }

  // Moved onto a clock of its own while playing (the clock far behind the world's time): it
  // plays on from where it was, at the clock's pace; a paused one keeps its place too, and a
  // finished persistent one stays at its end.
  {
    const u32 done = play_block(s.e, b, row0(b), 0, 0.0f, -1.0, false);
    set_persist(s.e, done, true);
    s.tick(3.0);
    const u32 moving = play_block(s.e, b, row0(b), 0, 0.0f, -1.0, false);
    const u32 paused = play_block(s.e, b, row0(b), 0, 0.0f, -1.0, false);
    s.tick(0.5);
    interval_set_rate(s.w, get_interval(s.e, paused), 0.0f);
    const f32 before = get_interval_time(s.e, moving), held = get_interval_time(s.e, paused);
    const u32 fast = clock_create(s.w, 2.0f, true);
    interval_set_clock(s.w, get_interval(s.e, moving), fast);
    interval_set_clock(s.w, get_interval(s.e, paused), fast);
    interval_set_clock(s.w, get_interval(s.e, done), fast);
    const f32 moved = get_interval_time(s.e, moving), held_moved = get_interval_time(s.e, paused);
    g_capture.samples.clear();
    s.tick(0.25);
    f64 value = -1, end_value = -1;
    for (const AnimSample& x : g_capture.samples) {
      if (x.anim == moving) value = x.value;
      if (x.anim == done) end_value = x.value;
    }
    EXPECT("an animation moved onto a clock while playing reads where it was, then moves at the clock's pace",
           near(before, 0.25f) && near(moved, 0.25f) && near(value, 0.5) && interval_get_clock(s.w, get_interval(s.e, moving)) == fast);
    EXPECT("and a paused one keeps its place", near(held, 0.25f) && near(held_moved, 0.25f) && near(get_interval_time(s.e, paused), 0.25f));
    EXPECT("and a finished persistent one stays at its end", near(get_interval_time(s.e, done), 1.0f) && end_value == 1.0);
    stop_anim(s.e, moving, false);
    stop_anim(s.e, paused, false);
    stop_anim(s.e, done, false);
  }
  {
    // Two plays: moved a quarter into the second, it ends after three quarters more.
    blocks::BlockStruct twice = anim_block("play_count = 2 tracks = [ " + track("a", {{0, 0}, {2, 1}}) + " ]");
    const u32 looping = play_block(s.e, twice, row0(twice), 0, 0.0f, -1.0, false);
    s.tick(2.5);
    interval_set_clock(s.w, get_interval(s.e, looping), clock_create(s.w, 2.0f, true));
    s.tick(0.5);
    const u8 playing = get_state(s.e, looping);
    s.tick(0.25);
    EXPECT("a looping animation moved onto a clock keeps the plays it has done", playing == 1 && get_state(s.e, looping) == 2);
    stop_anim(s.e, looping, false);
    blocks::destroy(twice);
  }

  // Blend weights.
  u32 bl = play_block(s.e, b, row0(b), 0, 0.0f, 1.0, false);
  g_capture.samples.clear();
  for (int i = 0; i < 5; ++i) s.tick(0.25);
  std::vector<f64> weights;
  for (const AnimSample& x : g_capture.samples) weights.push_back(x.weight);
  EXPECT("blend 1 s in steps of 0.25: 0.25, 0.5, 0.75, 1, then -1",
          weights.size() == 5 && weights[0] == 0.25 && weights[1] == 0.5 && weights[2] == 0.75 && weights[3] == 1.0 && weights[4] == -1.0);
  stop_anim(s.e, bl, false);
  u32 z = play_block(s.e, b, row0(b), 0, 0.0f, 0.0, false);
  g_capture.samples.clear();
  s.tick(0.25);
  EXPECT("a zero blend time is full weight at once", g_capture.samples.size() == 1 && g_capture.samples[0].weight == 1.0);
  stop_anim(s.e, z, false);

  // An edit world evaluates both times at the interval's now: every delta is 0.
  // An animation played a step first: in the edit world it reads at the interval's now, its
  // start, not where the play had got to.
  u32 ed = play_block(s.e, b, row0(b), 0, 0.0f, -1.0, false);
  g_capture.samples.clear();
  s.tick(0.5);
  const f64 played = g_capture.samples.size() == 1 ? g_capture.samples[0].value : -1.0;
  tag_add(s.w, id("edit"));
  g_capture.samples.clear();
  s.tick(0.5);
  s.tick(0.5);
  EXPECT("in an edit world every delta is 0", g_capture.samples.size() == 2 && g_capture.samples[1].delta == 0.0);
  EXPECT("and every value the one at the interval's start",
         g_capture.samples.size() == 2 && played > 0.0 && g_capture.samples[0].value == 0.0 &&
             g_capture.samples[1].value == 0.0);
  tag_remove(s.w, id("edit"));
  stop_anim(s.e, ed, false);

  // Kinds get their samples in one call per kind.
  blocks::BlockStruct two = anim_block("tracks = [ " + track("a", {{0, 0}, {4, 1}}) + track("b", {{0, 0}, {4, 1}}) + " ]");
  play_block(s.e, two, row0(two), 0, 0.0f, -1.0, false);
  play_block(s.e, two, row0(two), 0, 0.0f, -1.0, false);
  g_capture.tick_calls.clear();
  s.tick(0.5);
  EXPECT("four samples of one kind reach its tick in one call", g_capture.tick_calls.size() == 1 && g_capture.tick_calls[0] == 4);
  stop_all(s.e, false);
  {
    // A second kind, listed between two tracks of the first: each kind's tick gets its own
    // samples in one call.
    static std::vector<u32> other_calls;
    static std::vector<ID32> other_tracks;
    other_calls.clear();
    other_tracks.clear();
    const char* other = "vorn: world/test/other.anim_track";
    register_track_type(
        id(other), capture_parse,
        [](WorldData&, const vn::Array<AnimSample>& samples) {
          other_calls.push_back((u32)samples.count);
          for (const AnimSample& x : samples) other_tracks.push_back(x.track_id);
        },
        nullptr, capture_destroy, nullptr);
    std::string mixed = track("a", {{0, 0}, {4, 1}}) +
                        "{ id = \"o\" kind = \"vorn: world/test/other.anim_track\" keys = [ { time = 0 } { time = 4 value = 1 } ] }" +
                        track("c", {{0, 0}, {4, 1}});
    blocks::BlockStruct m = anim_block("tracks = [ " + mixed + " ]");
    play_block(s.e, m, row0(m), 0, 0.0f, -1.0, false);
    play_block(s.e, m, row0(m), 0, 0.0f, -1.0, false);
    g_capture.tick_calls.clear();
    g_capture.samples.clear();
    s.tick(0.5);
    bool only_capture = true;
    for (const AnimSample& x : g_capture.samples) only_capture = only_capture && x.track_kind == id(kCaptureKind);
    EXPECT("mixed kinds: each kind's tick runs once with only its own samples",
            g_capture.tick_calls.size() == 1 && g_capture.tick_calls[0] == 4 && only_capture && other_calls.size() == 1 &&
                other_calls[0] == 2 && other_tracks[0] == id("o") && other_tracks[1] == id("o"));
    stop_all(s.e, false);
    blocks::destroy(m);
  }

  // A world without animations still advances its clocks and runs deferred starts.
  u32 c = clock_create(s.w, 1.0f, true);
  vn::Array<ID32> none(vn::default_allocator());
  s.tick(0.5);
  EXPECT("clocks advance with no animation playing", clock_time(s.w, c) == 0.5);

  for (blocks::BlockStruct x : {b, rev, two}) blocks::destroy(x);
  destroy(s.w);
  before_end();
}

void tick_events() {
  ScopedUniverse scope;
  Stage s("anim.test.events");
  blocks::BlockStruct b = anim_block(
      "play_count = 0 tracks = [ " +
      track("a", {{0, 0}, {2, 1}}, "tick_event = true events = [ { time = 0.5 id = 11 } { time = 1.0 id = 12 } ]") + " ]");
  u32 h = play_block(s.e, b, row0(b), 0, 0.0f, -1.0, false);
  Heard heard;
  heard.hook(s.e, h);
  s.tick_flushed(10, 0.3);
  int e11 = 0, e12 = 0, ticks = 0;
  for (const std::string& e : heard.events) {
    e11 += e == "11";
    e12 += e == "12";
    ticks += e == "tick";
  }
  EXPECT("each event fires once, not again after the wrap", e11 == 1 && e12 == 1);
  EXPECT("a notify track yields one tick call per tick",
         ticks == 10 && heard.events.size() >= 2 && heard.events[0] == "start" && heard.events[1] == "tick");
  EXPECT("tick calls carry the sample's value",
         heard.values.size() >= 2 && near(heard.values[1].second, 0.15) && near(heard.values[1].first, 0.15));
  // Ticks at track times 0.3, 0.6, 0.9, 1.2: event 11 (0.5) fires at 0.6 and 12 (1.0) at 1.2,
  // each after its tick's "tick" call.
  EXPECT("events fire in the first tick past their time, after the tick call",
          heard.joined().rfind("start tick tick 11 tick tick 12", 0) == 0);
  EXPECT("the start names no track and carries progress and value 0; tick and event calls name the track and its kind",
         heard.tracks.size() >= 4 && heard.tracks[0] == std::make_pair(ID32(0), ID32(0)) &&
             heard.values[0] == std::make_pair(0.0, 0.0) &&
             heard.tracks[1] == std::make_pair(id(kCaptureKind), id("a")) &&
             heard.tracks[3] == std::make_pair(id(kCaptureKind), id("a")));
  stop_anim(s.e, h, false);
  frame::flush_tick_queue();
  // Two animations with events in one tick: each hears its own events once.
  {
    Entity other = entity::create(s.w);
    make(other);
    blocks::BlockStruct c = anim_block(
        "tracks = [ " + track("c", {{0, 0}, {2, 1}}, "events = [ { time = 0.25 id = 21 } ]") + " ]");
    u32 first = play_block(s.e, b, row0(b), 0, 0.0f, -1.0, false);
    u32 second = play_block(other, c, row0(c), 0, 0.0f, -1.0, false);
    Heard one, two;
    one.hook(s.e, first);
    two.hook(other, second);
    s.tick(0.6);
    frame::flush_tick_queue();
    EXPECT("two animations' events go each to its own callback",
           one.joined() == "start tick 11" && two.joined() == "start 21");
    stop_anim(s.e, first, false);
    stop_anim(other, second, false);
    frame::flush_tick_queue();
    blocks::destroy(c);
  }
  // Played in reverse (a source rate of -1, track time 2 down to 0): the later event fires
  // first, each once, and the play ends with "complete".
  {
    blocks::BlockStruct r = anim_block(
        "rate = -1 tracks = [ " + track("r", {{0, 0}, {2, 1}}, "events = [ { time = 0.5 id = 31 } { time = 1.5 id = 32 } ]") + " ]");
    u32 back = play_block(s.e, r, row0(r), 0, 0.0f, -1.0, false);
    Heard heard_back;
    heard_back.hook(s.e, back);
    s.tick_flushed(8, 0.4);
    EXPECT("a reversed play fires its events from the last to the first, each once",
           heard_back.joined() == "start 32 31 complete");
    blocks::destroy(r);
  }
  // Every event the track time passed in one tick fires in that tick, each once and in order:
  // events at one time, copies of one event, and a last tick that passes two at the end.
  {
    struct Crossing {
      const char* what;
      const char* source;  // the fields before the track: rate and play count
      const char* events;
      f64 dt;
      const char* expected;  // what the callback hears, tick by tick ("|" between ticks that hear)
    };
    // clang-format off
    const Crossing crossings[] = {
      {"two events at one time fire in the tick that passes it", "",
       "{ time = 0.5 id = 51 } { time = 0.5 id = 52 } { time = 1.5 id = 53 }", 0.6, "start 51 52 | 53 | complete"},
      {"two copies of one event fire once each", "play_count = 0 ",
       "{ time = 0.5 id = 61 } { time = 0.5 id = 61 }", 0.3, "start | 61 61"},
      {"a last tick that passes two events fires both before the end", "",
       "{ time = 1.5 id = 71 } { time = 1.8 id = 72 }", 1.0, "start | 71 72 | complete"},
      {"a reversed tick that passes two events fires both, the later first", "rate = -1 ",
       "{ time = 0.5 id = 81 } { time = 1.5 id = 82 }", 2.0, "start 82 81 | complete"},
      {"a reversed play fires copies of one event once each", "rate = -1 ",
       "{ time = 0.5 id = 91 } { time = 1.0 id = 92 } { time = 1.0 id = 92 }", 0.75, "start | 92 92 91 | complete"},
    };
    // clang-format on
    for (const Crossing& c : crossings) {
      blocks::BlockStruct x = anim_block(std::string(c.source) + "tracks = [ " +
                                         track("x", {{0, 0}, {2, 1}}, std::string("events = [ ") + c.events + " ]") + " ]");
      const u32 h = play_block(s.e, x, row0(x), 0, 0.0f, -1.0, false);
      Heard crossing;
      crossing.hook(s.e, h);
      std::string got;
      for (int i = 0, seen = 0; i < 10; ++i) {
        s.tick_flushed(1, c.dt);
        std::string heard_now;
        for (; seen < (int)crossing.events.size(); ++seen) heard_now += (heard_now.empty() ? "" : " ") + crossing.events[seen];
        if (!heard_now.empty()) got += (got.empty() ? "" : " | ") + heard_now;
      }
      EXPECT(std::string("crossed events: ") + c.what + " (got " + got + ")", got == c.expected);
      stop_anim(s.e, h, false);
      frame::flush_tick_queue();
      blocks::destroy(x);
    }
  }
  // An event whose id no whole number other than 0 holds is left out, with a warning naming its
  // track and the id; the track's other events fire in their ticks, each once.
  {
    const std::pair<const char*, const char*> bad_ids[] = {
        {"id = 1e300", "1e+300"}, {"id = -1e300", "-1e+300"}, {"id = 0", "0"}, {"", "0"}};
    for (const auto& [field, shown] : bad_ids) {
      blocks::BlockStruct x = anim_block(
          "tracks = [ " +
          track("odd", {{0, 0}, {2, 1}},
                std::string("events = [ { time = 0.5 ") + field + " } { time = 1.0 id = 42 } { time = 1.5 id = 43 } ]") +
          " ]");
      Heard after;
      std::string got;
      const std::string warning = std::string("track `odd` has an event at time 0.5 whose id `") + shown + "`";
      std::vector<std::string> told;
      {
        test::LogCapture log(spdlog::level::warn);
        const u32 h = play_block(s.e, x, row0(x), 0, 0.0f, -1.0, false);
        after.hook(s.e, h);
        for (int i = 0, seen = 0; i < 6; ++i) {
          s.tick_flushed(1, 0.6);
          std::string heard_now;
          for (; seen < (int)after.events.size(); ++seen) heard_now += (heard_now.empty() ? "" : " ") + after.events[seen];
          if (!heard_now.empty()) got += (got.empty() ? "" : " | ") + heard_now;
        }
        stop_anim(s.e, h, false);
        frame::flush_tick_queue();
        std::istringstream text(log.text());
        for (std::string line; std::getline(text, line);)
          if (line.find("has an event at") != std::string::npos) told.push_back(line);
      }
      EXPECT(std::string("an event of `") + field + "` is left out with one warning, the later ones fire (got " + got + ", " +
                 std::to_string(told.size()) + " warnings)",
             told.size() == 1 && told[0].find(warning) != std::string::npos && got == "start | 42 | 43 | complete");
      blocks::destroy(x);
    }
  }
  // Without a callback nothing is queued.
  u32 quiet = play_block(s.e, b, row0(b), 0, 0.0f, -1.0, false);
  (void)quiet;
  frame::flush_tick_queue();
  tick_animation(*s.wd, 0.6);
  EXPECT("without a callback nothing is queued", frame::queued_count(frame::Queue::tick) == 0);
  blocks::destroy(b);
  destroy(s.w);
  before_end();
}

// --- modifier tracks ----------------------------------------------------------------------------

// A number as text that reads back as the same double (at most 17 significant digits).
std::string exact_text(double v) {
  char text[32];
  snprintf(text, sizeof text, "%.17g", v);
  return text;
}

// A modifier track holding `value` from time 0 to 1 (two keys, so the animation has a length).
std::string modifier_track(const char* field, const char* channel, const char* mode, double v0, double v1,
                           const char* settings = kTestSettingsType) {
  return std::string("{ id = \"m\" kind = \"") + kModifierTrackKind + "\" interpolation = \"linear\" keys = [ { time = 0 value = " +
         exact_text(v0) + " interpolation = \"unknown\" } { time = 1 value = " + exact_text(v1) +
         " interpolation = \"unknown\" } ] settings = { type = \"" + std::string(settings) + "\" field = \"" + field + "\" channel = \"" + channel + "\" apply_mode = \"" + mode +
         "\" modifier_type = \"" + kTargetModifier + "\" } }";
}

blocks::BlockFieldValue field_of(World w, Entity e, const char* field) {
  blocks::BlockStruct data = modifier::get_blocks(w, id(kTargetModifier)).data;
  return blocks::field_value(data, blocks::get_instance(data, e), blocks::get_field_index(data, id(field)));
}

void modifier_tracks() {
  ScopedUniverse scope;
  Stage s("anim.test.modifier_track");
  modifier_create(id(kTargetModifier), s.e);
  test_support::settle_world(s.w);
  using FT = blocks::BlockFieldType;
  struct Case {
    const char* what;
    const char* field;
    const char* channel;
    double value;
    std::function<bool(const blocks::BlockFieldValue&)> check;
  };
  // clang-format off
  const Case cases[] = {
    {"int32 2.7 writes 2",                 "i",  "x", 2.7,  [](const blocks::BlockFieldValue& v) { return v.as.int32 == 2; }},
    {"int32 -2.7 writes -2",               "i",  "x", -2.7, [](const blocks::BlockFieldValue& v) { return v.as.int32 == -2; }},
    {"uint8 7.9 writes 7",                 "u8", "x", 7.9,  [](const blocks::BlockFieldValue& v) { return v.as.uint8 == 7; }},
    {"boolean: any non-zero is true",      "b",  "x", 0.5,  [](const blocks::BlockFieldValue& v) { return v.as.boolean != 0; }},
    {"boolean: 0 is false",                "b",  "x", 0.0,  [](const blocks::BlockFieldValue& v) { return v.as.boolean == 0; }},
    {"float32 takes the value",            "f",  "x", 1.25, [](const blocks::BlockFieldValue& v) { return v.as.float32 == 1.25f; }},
    {"number takes the value",             "n",  "x", 4.5,  [](const blocks::BlockFieldValue& v) { return v.as.float64 == 4.5; }},
    {"float3 channel z writes component 2", "v3", "z", 5.0, [](const blocks::BlockFieldValue& v) { return v.as.f32vec3.z == 5.0f && v.as.f32vec3.x == 0.0f; }},
    {"float3 channel w falls back to 0",   "v3", "w", 6.0,  [](const blocks::BlockFieldValue& v) { return v.as.f32vec3.x == 6.0f && v.as.f32vec3.z == 5.0f; }},
    {"f64vec2 channel g writes component 1", "v2", "g", 0.5, [](const blocks::BlockFieldValue& v) { return v.as.f64vec2.y == 0.5 && v.as.f64vec2.x == 0.0; }},
    {"f64vec2 channel x writes component 0", "v2", "x", 0.75, [](const blocks::BlockFieldValue& v) { return v.as.f64vec2.x == 0.75 && v.as.f64vec2.y == 0.5; }},
    {"f64vec2 channel z falls back to 0",  "v2", "z", 0.25, [](const blocks::BlockFieldValue& v) { return v.as.f64vec2.x == 0.25; }},
    {"i32vec4 channel a writes component 3", "i4", "a", 3.9, [](const blocks::BlockFieldValue& v) { return v.as.i32vec4.w == 3 && v.as.i32vec4.x == 0; }},
    {"int16 -2.7 writes -2",               "i16", "x", -2.7, [](const blocks::BlockFieldValue& v) { return v.as.int16 == -2; }},
    {"uint32 past int32 keeps its value",  "u32", "x", 3e9,  [](const blocks::BlockFieldValue& v) { return v.as.uint32 == 3000000000u; }},
    {"int64 past int32 keeps its value",   "i64", "x", -5e12, [](const blocks::BlockFieldValue& v) { return v.as.int64 == -5000000000000ll; }},
    {"uint64 past int64 keeps its value",  "u64", "x", 1e19, [](const blocks::BlockFieldValue& v) { return v.as.uint64 == 10000000000000000000ull; }},
    {"id32 takes the whole number",        "name", "x", 1234, [](const blocks::BlockFieldValue& v) { return v.as.id_32 == 1234u; }},
    {"id64 past int32 keeps its value",    "id64", "x", 5e12, [](const blocks::BlockFieldValue& v) { return v.as.id64 == 5000000000000ull; }},
    {"float2 channel y writes component 1", "v2f", "y", 1.5, [](const blocks::BlockFieldValue& v) { return v.as.f32vec2.y == 1.5f && v.as.f32vec2.x == 0.0f; }},
    {"float2 channel b falls back to 0",   "v2f", "b", 2.5,  [](const blocks::BlockFieldValue& v) { return v.as.f32vec2.x == 2.5f && v.as.f32vec2.y == 1.5f; }},
    {"float4 channel z writes component 2", "v4", "z", 3.5,  [](const blocks::BlockFieldValue& v) { return v.as.f32vec4.z == 3.5f && v.as.f32vec4.y == 0.0f && v.as.f32vec4.w == 0.0f; }},
    {"color channel a writes alpha",       "c",  "a", 0.25, [](const blocks::BlockFieldValue& v) { return v.as.f32vec4.w == 0.25f && v.as.f32vec4.x == 0.0f && v.as.f32vec4.z == 0.0f; }},
    {"bvec2 channel g sets lane 1",        "b2", "g", 1.0,  [](const blocks::BlockFieldValue& v) { return v.as.bvec2.y != 0 && v.as.bvec2.x == 0; }},
    {"bvec2 channel z falls back to lane 0", "b2", "z", 1.0, [](const blocks::BlockFieldValue& v) { return v.as.bvec2.x != 0 && v.as.bvec2.y != 0; }},
    {"bvec2 channel w falls back to lane 0", "b2", "w", 0.0, [](const blocks::BlockFieldValue& v) { return v.as.bvec2.x == 0 && v.as.bvec2.y != 0; }},
    {"bvec3 channel z sets lane 2",        "bv", "z", 1.0,  [](const blocks::BlockFieldValue& v) { return v.as.bvec3.z != 0 && v.as.bvec3.x == 0 && v.as.bvec3.y == 0; }},
    {"bvec3 channel w falls back to lane 0", "bv", "w", 1.0, [](const blocks::BlockFieldValue& v) { return v.as.bvec3.x != 0 && v.as.bvec3.y == 0 && v.as.bvec3.z != 0; }},
    {"bvec4 channel w sets lane 3",        "b4", "w", 2.0,  [](const blocks::BlockFieldValue& v) { return v.as.bvec4.w != 0 && v.as.bvec4.x == 0 && v.as.bvec4.z == 0; }},
    {"u8vec3 channel b writes component 2", "u8v3", "b", 200.6, [](const blocks::BlockFieldValue& v) { return v.as.u8vec3.z == 200 && v.as.u8vec3.x == 0 && v.as.u8vec3.y == 0; }},
    {"i64vec2 channel y past int32",       "i64v2", "y", -7e12, [](const blocks::BlockFieldValue& v) { return v.as.i64vec2.y == -7000000000000ll && v.as.i64vec2.x == 0; }},
    {"int8 -3.5 writes -3",                "i8",  "x", -3.5, [](const blocks::BlockFieldValue& v) { return v.as.int8 == -3; }},
    {"uint16 past int8 keeps its value",   "u16", "x", 60000.5, [](const blocks::BlockFieldValue& v) { return v.as.uint16 == 60000; }},
    {"i8vec2 channel y writes component 1", "i8v2", "y", -9, [](const blocks::BlockFieldValue& v) { return v.as.i8vec2.y == -9 && v.as.i8vec2.x == 0; }},
    {"u16vec4 channel z writes component 2", "u16v4", "z", 40000, [](const blocks::BlockFieldValue& v) { return v.as.u16vec4.z == 40000 && v.as.u16vec4.y == 0 && v.as.u16vec4.w == 0; }},
    {"u32vec3 channel y past int32",       "u32v3", "y", 4e9, [](const blocks::BlockFieldValue& v) { return v.as.u32vec3.y == 4000000000u && v.as.u32vec3.x == 0 && v.as.u32vec3.z == 0; }},
    {"f64vec4 channel w writes component 3", "f64v4", "w", 0.125, [](const blocks::BlockFieldValue& v) { return v.as.f64vec4.w == 0.125 && v.as.f64vec4.z == 0; }},
    {"f32vec3 channel y writes component 1", "f32v3", "y", -1.5, [](const blocks::BlockFieldValue& v) { return v.as.f32vec3.y == -1.5f && v.as.f32vec3.x == 0 && v.as.f32vec3.z == 0; }},
    {"string takes the whole number as its id", "s", "x", 4321, [](const blocks::BlockFieldValue& v) { return v.as.id_32 == 4321u; }},
    {"asset takes the whole number as its id", "asset", "x", 8765, [](const blocks::BlockFieldValue& v) { return v.as.id_32 == 8765u; }},
    // Past a whole-number lane's range the value stops at that end.
    {"uint64 below 0 stops at 0",          "u64", "x", -1.0, [](const blocks::BlockFieldValue& v) { return v.as.uint64 == 0; }},
    {"uint64 past its range stops at its maximum", "u64", "x", 1e20, [](const blocks::BlockFieldValue& v) { return v.as.uint64 == ~0ull; }},
    {"int64 below its range stops at its minimum", "i64", "x", -1e19, [](const blocks::BlockFieldValue& v) { return v.as.int64 == INT64_MIN; }},
    {"uint32 below 0 stops at 0",          "u32", "x", -5.0, [](const blocks::BlockFieldValue& v) { return v.as.uint32 == 0; }},
    {"int16 past its range stops at its maximum", "i16", "x", 1e6, [](const blocks::BlockFieldValue& v) { return v.as.int16 == 32767; }},
    {"int8 below its range stops at its minimum", "i8", "x", -1e10, [](const blocks::BlockFieldValue& v) { return v.as.int8 == -128; }},
    {"u8vec3 past 255 stops at 255",       "u8v3", "b", 300.0, [](const blocks::BlockFieldValue& v) { return v.as.u8vec3.z == 255; }},
  };
  // clang-format on
  for (const Case& c : cases) {
    blocks::BlockStruct b = anim_block("tracks = [ " + modifier_track(c.field, c.channel, "absolute", c.value, c.value) + " ]");
    u32 h = play_block(s.e, b, row0(b), 0, 0.0f, -1.0, false);
    s.tick(0.25);
    blocks::BlockFieldValue got = field_of(s.w, s.e, c.field);
    EXPECT(std::string("modifier track: ") + c.what, h && got.type == (FT)blocks::field_type(modifier::get_blocks(s.w, id(kTargetModifier)).data,
                                                                                                blocks::get_field_index(modifier::get_blocks(s.w, id(kTargetModifier)).data, id(c.field))) &&
                                                     c.check(got));
    stop_anim(s.e, h, false);
    blocks::destroy(b);
  }

  // Additive: the change of a track moving 0 -> 1 adds 1 in all; a pause adds nothing.
  {
    blocks::BlockStruct b = anim_block("tracks = [ " + modifier_track("n", "x", "additive", 0, 1) + " ]");
    blocks::BlockFieldValue start = field_of(s.w, s.e, "n");
    u32 h = play_block(s.e, b, row0(b), 0, 0.0f, -1.0, false);
    s.tick(0.25);
    s.tick(0.25);
    interval_set_rate(s.w, get_interval(s.e, h), 0.0f);
    s.tick(0.25);
    s.tick(0.25);
    f64 paused = field_of(s.w, s.e, "n").as.float64;
    EXPECT("additive: half the change after half the animation, nothing while paused", near(paused, start.as.float64 + 0.5));
    interval_set_rate(s.w, get_interval(s.e, h), 1.0f);
    for (int i = 0; i < 4; ++i) s.tick(0.25);
    EXPECT("additive: the whole animation adds 1", near(field_of(s.w, s.e, "n").as.float64, start.as.float64 + 1.0));
    stop_anim(s.e, h, false);
    blocks::destroy(b);
  }

  // Additive on each lane type: a track moving 0 -> 3 adds 3 to the channel's lane only.
  {
    struct AddCase {
      const char* field;
      const char* channel;
      std::function<bool(const blocks::BlockFieldValue& before, const blocks::BlockFieldValue& after)> check;
    };
    // clang-format off
    const AddCase adds[] = {
      {"i",     "x", [](auto& b, auto& a) { return a.as.int32 == b.as.int32 + 3; }},
      {"u8",    "x", [](auto& b, auto& a) { return a.as.uint8 == b.as.uint8 + 3; }},
      {"f",     "x", [](auto& b, auto& a) { return a.as.float32 == b.as.float32 + 3; }},
      {"i8v2",  "y", [](auto& b, auto& a) { return a.as.i8vec2.y == b.as.i8vec2.y + 3 && a.as.i8vec2.x == b.as.i8vec2.x; }},
      {"u16v4", "w", [](auto& b, auto& a) { return a.as.u16vec4.w == b.as.u16vec4.w + 3 && a.as.u16vec4.z == b.as.u16vec4.z; }},
      {"i4",    "z", [](auto& b, auto& a) { return a.as.i32vec4.z == b.as.i32vec4.z + 3 && a.as.i32vec4.w == b.as.i32vec4.w; }},
      {"v3",    "y", [](auto& b, auto& a) { return a.as.f32vec3.y == b.as.f32vec3.y + 3 && a.as.f32vec3.z == b.as.f32vec3.z; }},
      {"f64v4", "x", [](auto& b, auto& a) { return a.as.f64vec4.x == b.as.f64vec4.x + 3 && a.as.f64vec4.w == b.as.f64vec4.w; }},
      {"i64v2", "x", [](auto& b, auto& a) { return a.as.i64vec2.x == b.as.i64vec2.x + 3 && a.as.i64vec2.y == b.as.i64vec2.y; }},
      {"u32v3", "z", [](auto& b, auto& a) { return a.as.u32vec3.z == b.as.u32vec3.z + 3 && a.as.u32vec3.y == b.as.u32vec3.y; }},
      {"b",     "x", [](auto& b, auto& a) { return b.as.boolean == 0 && a.as.boolean != 0; }},
      {"i16",   "x", [](auto& b, auto& a) { return a.as.int16 == b.as.int16 + 3; }},
      {"u64",   "x", [](auto& b, auto& a) { return a.as.uint64 == b.as.uint64 + 3; }},
    };
    // clang-format on
    {
      // Back to a value the track's doubles hold exactly.
      blocks::BlockStruct data = modifier::get_blocks(s.w, id(kTargetModifier)).data;
      blocks::BlockFieldValue small = field_of(s.w, s.e, "u64");
      small.as.uint64 = 5;
      blocks::field_set_value(data, blocks::get_instance(data, s.e), blocks::get_field_index(data, id("u64")), -1, small);
      // And away from the end of its range, where the rows above left it.
      blocks::BlockFieldValue mid = field_of(s.w, s.e, "i16");
      mid.as.int16 = -2;
      blocks::field_set_value(data, blocks::get_instance(data, s.e), blocks::get_field_index(data, id("i16")), -1, mid);
    }
    for (const AddCase& c : adds) {
      blocks::BlockStruct b = anim_block("tracks = [ " + modifier_track(c.field, c.channel, "additive", 0, 3) + " ]");
      const blocks::BlockFieldValue before = field_of(s.w, s.e, c.field);
      u32 h = play_block(s.e, b, row0(b), 0, 0.0f, -1.0, false);
      for (int i = 0; i < 6; ++i) s.tick(0.25);
      EXPECT(std::string("additive on ") + c.field + " channel " + c.channel + " adds 3 to that lane only",
             h && c.check(before, field_of(s.w, s.e, c.field)));
      stop_anim(s.e, h, false);
      blocks::destroy(b);
    }
  }

  // The engine's settings type, whose mode is an options field and whose modifier type is an
  // asset, reads both.
  {
    blocks::BlockStruct b = anim_block("tracks = [ " + modifier_track("n", "x", "additive", 0, 1, kModifierTrackKind) + " ]");
    const f64 start = field_of(s.w, s.e, "n").as.float64;
    u32 h = play_block(s.e, b, row0(b), 0, 0.0f, -1.0, false);
    for (int i = 0; i < 6; ++i) s.tick(0.25);
    EXPECT("additive as an option: the whole animation adds 1",
           start != 0 && near(field_of(s.w, s.e, "n").as.float64, start + 1.0));
    stop_anim(s.e, h, false);
    blocks::destroy(b);
  }

  // A settings type of strings: each field is read, not taken as its default (channel "y",
  // additive on a field that is not "n").
  {
    define(kStringSettingsType, string_settings_definition().c_str());
    blocks::BlockStruct b = anim_block("tracks = [ " + modifier_track("v3", "y", "additive", 0, 2, kStringSettingsType) + " ]");
    const blocks::BlockFieldValue start = field_of(s.w, s.e, "v3");
    u32 h = play_block(s.e, b, row0(b), 0, 0.0f, -1.0, false);
    for (int i = 0; i < 6; ++i) s.tick(0.25);
    const blocks::BlockFieldValue end = field_of(s.w, s.e, "v3");
    EXPECT("a settings type of strings: the track adds 2 to component 1 of the named field",
           h && end.as.f32vec3.y == start.as.f32vec3.y + 2.0f && end.as.f32vec3.x == start.as.f32vec3.x &&
               end.as.f32vec3.z == start.as.f32vec3.z);
    stop_anim(s.e, h, false);
    blocks::destroy(b);
  }

  // Additive on a bool vector lane: (lane + change) != 0 after one tick whose change is +1 or
  // -1; the other lanes keep their values.
  {
    struct BoolCase {
      bool base;
      double to;  // the track runs 0 -> to over 1 s: one tick of 0.25 s changes it by to / 4
      bool want;
    };
    const BoolCase bool_cases[] = {{true, -4, false}, {false, -4, true}, {false, 4, true}, {true, 4, true}};
    blocks::BlockStruct data = modifier::get_blocks(s.w, id(kTargetModifier)).data;
    const i32 bv = blocks::get_field_index(data, id("bv"));
    for (const BoolCase& c : bool_cases) {
      blocks::BlockFieldValue base = field_of(s.w, s.e, "bv");
      base.as.bvec4[0] = 1;
      base.as.bvec4[1] = c.base ? 1 : 0;
      base.as.bvec4[2] = 0;
      blocks::field_set_value(data, blocks::get_instance(data, s.e), bv, -1, base);
      blocks::BlockStruct b = anim_block("tracks = [ " + modifier_track("bv", "y", "additive", 0, c.to) + " ]");
      u32 h = play_block(s.e, b, row0(b), 0, 0.0f, -1.0, false);
      s.tick(0.25);
      const blocks::BlockFieldValue got = field_of(s.w, s.e, "bv");
      EXPECT(std::string("additive bvec3 lane y: ") + (c.base ? "true" : "false") + (c.to < 0 ? " less 1" : " plus 1") +
                 " gives " + (c.want ? "true" : "false"),
             h && (got.as.bvec4[1] != 0) == c.want && got.as.bvec4[0] == 1 && got.as.bvec4[2] == 0);
      stop_anim(s.e, h, false);
      blocks::destroy(b);
    }
    // The same on a boolean field.
    const i32 bf = blocks::get_field_index(data, id("b"));
    for (const BoolCase& c : bool_cases) {
      blocks::BlockFieldValue base = field_of(s.w, s.e, "b");
      base.as.boolean = c.base ? 1 : 0;
      blocks::field_set_value(data, blocks::get_instance(data, s.e), bf, -1, base);
      blocks::BlockStruct b = anim_block("tracks = [ " + modifier_track("b", "x", "additive", 0, c.to) + " ]");
      u32 h = play_block(s.e, b, row0(b), 0, 0.0f, -1.0, false);
      s.tick(0.25);
      EXPECT(std::string("additive boolean: ") + (c.base ? "true" : "false") + (c.to < 0 ? " less 1" : " plus 1") + " gives " +
                 (c.want ? "true" : "false"),
             h && (field_of(s.w, s.e, "b").as.boolean != 0) == c.want);
      stop_anim(s.e, h, false);
      blocks::destroy(b);
    }
  }

  // Reset restores the value from the parse.
  {
    blocks::BlockStruct b = anim_block("tracks = [ " + modifier_track("f", "x", "absolute", 9, 9) + " ]");
    f32 before = field_of(s.w, s.e, "f").as.float32;
    u32 h = play_block(s.e, b, row0(b), 0, 0.0f, -1.0, false);
    s.tick(0.25);
    f32 during = field_of(s.w, s.e, "f").as.float32;
    stop_anim(s.e, h, true);
    EXPECT("stop with reset restores the field", during == 9.0f && field_of(s.w, s.e, "f").as.float32 == before);
    u32 h2 = play_block(s.e, b, row0(b), 0, 0.0f, -1.0, false);
    s.tick(0.25);
    stop_anim(s.e, h2, false);
    EXPECT("stop without reset leaves the last value", field_of(s.w, s.e, "f").as.float32 == 9.0f);

    // Retarget re-captures the saved value from the new entity.
    Entity other = entity::create(s.w);
    modifier_create(id(kTargetModifier), other);
    test_support::settle_world(s.w);
    blocks::BlockStruct data = modifier::get_blocks(s.w, id(kTargetModifier)).data;
    blocks::BlockFieldValue three = field_of(s.w, other, "f");
    three.as.float32 = 3.0f;
    blocks::field_set_value(data, blocks::get_instance(data, other), blocks::get_field_index(data, id("f")), -1, three);
    u32 h3 = play_block(s.e, b, row0(b), 0, 0.0f, -1.0, false);
    const i32 moved = track_set(s.e, h3, id("m"), id("entity"), &other);
    s.tick(0.25);
    f32 driven = field_of(s.w, other, "f").as.float32;
    stop_anim(s.e, h3, true);
    EXPECT("a retargeted track answers 0, drives the new entity and its reset restores the new entity's value",
            moved == 0 && driven == 9.0f && field_of(s.w, other, "f").as.float32 == 3.0f && field_of(s.w, s.e, "f").as.float32 == 9.0f);

    // Retargeted to an entity of another world: the track drives that world's row.
    {
      const World far = create(id("anim.test.far"));
      const Entity there = entity::create(far);
      modifier_create(id(kTargetModifier), there);
      test_support::settle_world(far);
      blocks::BlockStruct far_data = modifier::get_blocks(far, id(kTargetModifier)).data;
      blocks::BlockFieldValue four = field_of(far, there, "f");
      four.as.float32 = 4.0f;
      blocks::field_set_value(far_data, blocks::get_instance(far_data, there), blocks::get_field_index(far_data, id("f")), -1, four);
      u32 hf = play_block(s.e, b, row0(b), 0, 0.0f, -1.0, false);
      const i32 across = track_set(s.e, hf, id("m"), id("entity"), &there);
      s.tick(0.25);
      const f32 far_driven = field_of(far, there, "f").as.float32;
      stop_anim(s.e, hf, true);
      EXPECT("a track retargeted to another world's entity drives that world's row and its reset restores it",
             across == 0 && far_driven == 9.0f && field_of(far, there, "f").as.float32 == 4.0f);
      destroy(far);
    }
    // A retarget to a dead entity is refused: the track keeps driving its entity.
    Entity dead = entity::create(s.w);
    entity::destroy(dead);
    blocks::BlockFieldValue zero = field_of(s.w, s.e, "f");
    zero.as.float32 = 0.0f;
    blocks::field_set_value(data, blocks::get_instance(data, s.e), blocks::get_field_index(data, id("f")), -1, zero);
    u32 h4 = play_block(s.e, b, row0(b), 0, 0.0f, -1.0, false);
    const i32 answer = track_set(s.e, h4, id("m"), id("entity"), &dead);
    s.tick(0.25);
    EXPECT("a retarget to a dead entity is refused", field_of(s.w, s.e, "f").as.float32 == 9.0f);
    EXPECT("and answers 0, as track_set does for any track it finds", answer == 0);
    stop_anim(s.e, h4, false);

    // A retarget by another key, or without a value, leaves the track on its entity.
    blocks::field_set_value(data, blocks::get_instance(data, s.e), blocks::get_field_index(data, id("f")), -1, zero);
    const f32 other_before = field_of(s.w, other, "f").as.float32;
    u32 h5 = play_block(s.e, b, row0(b), 0, 0.0f, -1.0, false);
    const i32 by_key = track_set(s.e, h5, id("m"), id("speed"), &other);
    const i32 by_null = track_set(s.e, h5, id("m"), id("entity"), nullptr);
    s.tick(0.25);
    EXPECT("a retarget by another key or with no value answers 0 and the track keeps its entity",
           by_key == 0 && by_null == 0 && field_of(s.w, s.e, "f").as.float32 == 9.0f &&
               field_of(s.w, other, "f").as.float32 == other_before);
    stop_anim(s.e, h5, false);
    blocks::destroy(b);
  }

  // A target link drives the linked entity; a name outside any context is not looked up.
  {
    Entity linked = entity::create_named(s.w, id("anim.test.linked"));
    modifier_create(id(kTargetModifier), linked);
    test_support::settle_world(s.w);
    blocks::BlockStruct b = anim_block("tracks = [ " + modifier_track("n", "x", "absolute", 11, 11) + " ]");
    blocks::BlockStruct element = blocks::field_value_at(b, row0(b), blocks::get_field_index(b, id("tracks")), 0).as.object;
    blocks::BlockStruct settings =
        blocks::field_value(element, row0(element), blocks::get_field_index(element, id("settings"))).as.object;
    i32 tf = blocks::get_field_index(settings, id("target"));
    vn::Array<UUID> path(vn::default_allocator());
    vn::array::push(path, entity::get_uuid(linked));
    blocks::BlockFieldValue link = blocks::field_value(settings, row0(settings), tf);
    link.as.link.address = blocks::make_address(path);
    blocks::field_set_value(settings, row0(settings), tf, -1, link);
    f64 own_before = field_of(s.w, s.e, "n").as.float64;
    u32 h = play_block(s.e, b, row0(b), 0, 0.0f, -1.0, false);
    s.tick(0.25);
    EXPECT("a track's target link drives the linked entity, not its own",
            field_of(s.w, linked, "n").as.float64 == 11.0 && field_of(s.w, s.e, "n").as.float64 == own_before);
    stop_anim(s.e, h, false);
    blocks::destroy(b);
  }

  // Bad settings: the track is left out, the rest plays.
  {
    blocks::BlockStruct b = anim_block("tracks = [ " + modifier_track("nope", "x", "absolute", 1, 1) + track("a", {{0, 0}, {1, 1}}) + " ]");
    test::LogCapture log;
    g_capture.samples.clear();
    u32 h = play_block(s.e, b, row0(b), 0, 0.0f, -1.0, false);
    s.tick(0.25);
    EXPECT("an unknown field is logged and the rest of the animation plays",
            log.has("can't play animation modifier track, invalid field `nope`") && g_capture.samples.size() == 1 && valid(s.e, h));
    EXPECT("a track left out answers 0 to a retarget", track_set(s.e, h, id("m"), id("entity"), &s.e) == 0);
    stop_anim(s.e, h, false);
    blocks::destroy(b);
  }
  // Settings that name no field, and a target without the modifier's row: the track is left
  // out with the field's line.
  {
    std::string unnamed = modifier_track("n", "x", "absolute", 1, 1);
    unnamed.replace(unnamed.find("field = \"n\" "), 12, "");
    Entity rowless = entity::create(s.w);
    make(rowless);
    struct Bad {
      const char* what;
      std::string track;
      Entity on;
      const char* line;
    };
    const Bad bad[] = {
        {"settings without a field", unnamed, s.e, "can't play animation modifier track, invalid field `<unknown>`"},
        {"a target without the modifier's row", modifier_track("n", "x", "absolute", 1, 1), rowless,
         "can't play animation modifier track, invalid field `n`"},
    };
    for (const Bad& c : bad) {
      blocks::BlockStruct b = anim_block("tracks = [ " + c.track + track("a", {{0, 0}, {1, 1}}) + " ]");
      test::LogCapture log;
      g_capture.samples.clear();
      u32 h = play_block(c.on, b, row0(b), 0, 0.0f, -1.0, false);
      s.tick(0.25);
      EXPECT(std::string("a modifier track of ") + c.what + " is left out with its line, the rest plays",
             log.has(c.line) && g_capture.samples.size() == 1 && valid(c.on, h));
      stop_anim(c.on, h, false);
      blocks::destroy(b);
    }
  }
  // A row the game keeps transient stays so while a track drives it.
  {
    blocks::BlockStruct data = modifier::get_blocks(s.w, id(kTargetModifier)).data;
    const blocks::BlockInstance row = blocks::get_instance(data, s.e);
    blocks::BlockStruct b = anim_block("tracks = [ " + modifier_track("n", "x", "absolute", 12, 12) + " ]");
    blocks::set_transient(data, row, true);
    u32 h = play_block(s.e, b, row0(b), 0, 0.0f, -1.0, false);
    s.tick(0.25);
    const bool transient = blocks::get_transient(data, row);
    blocks::set_transient(data, row, false);
    EXPECT("a track writes a transient row and leaves it transient", transient && field_of(s.w, s.e, "n").as.float64 == 12.0);
    stop_anim(s.e, h, false);
    blocks::destroy(b);
  }
  {
    std::string bad = modifier_track("n", "x", "absolute", 1, 1);
    bad.replace(bad.find(kTargetModifier), strlen(kTargetModifier), "anim.test.no such modifier");
    blocks::BlockStruct b = anim_block("tracks = [ " + bad + track("a", {{0, 0}, {1, 1}}) + " ]");
    test::LogCapture log;
    g_capture.samples.clear();
    u32 h = play_block(s.e, b, row0(b), 0, 0.0f, -1.0, false);
    s.tick(0.25);
    EXPECT("a modifier type without a block is logged and the rest of the animation plays",
           log.has("invalid modifier `anim.test.no such modifier` (no block found)") && g_capture.samples.size() == 1 && valid(s.e, h));
    stop_anim(s.e, h, false);
    blocks::destroy(b);
  }

  // The driven row detached while the track plays: each tick says so, the animation plays on.
  {
    Entity lone = entity::create_named(s.w, id("anim.test.lone"));
    make(lone);
    modifier_create(id(kTargetModifier), lone);
    test_support::settle_world(s.w);
    blocks::BlockStruct b = anim_block("tracks = [ " + modifier_track("n", "x", "absolute", 3, 3) + " ]");
    u32 h = play_block(lone, b, row0(b), 0, 0.0f, -1.0, false);
    s.tick(0.25);
    const f64 driven = field_of(s.w, lone, "n").as.float64;
    modifier_destroy(id(kTargetModifier), lone);
    test_support::deliver_queued();
    test_support::settle_world(s.w);
    test::LogCapture log(spdlog::level::warn);
    s.tick(0.25);
    EXPECT("a track whose row was detached warns with the entity and the modifier, and the animation plays on",
           driven == 3.0 && valid(lone, h) &&
               log.has("modifier track didn't find instance for entity? entity `anim.test.lone` (" + std::to_string(lone) +
                       ") for modifier `" + kTargetModifier + "`"));
    stop_anim(lone, h, false);
    blocks::destroy(b);
  }

  // A redefinition that changes the driven field's type: the track resolves its path again
  // and writes the new type.
  {
    blocks::BlockStruct b = anim_block("tracks = [ " + modifier_track("f", "x", "absolute", 7, 7) + " ]");
    u32 h = play_block(s.e, b, row0(b), 0, 0.0f, -1.0, false);
    s.tick(0.25);
    std::string redefined = kTargetDefinition;
    const std::string from = "{ name = \"f\" type = \"float32\" default = 0 }";
    redefined.replace(redefined.find(from), from.size(), "{ name = \"f\" type = \"number\" default = 0 }");
    define(kTargetModifier, redefined.c_str());
    modifier_reload(s.w, id(kTargetModifier));
    for (int i = 0; i < 2; ++i) {
      frame::flush_tick_queue();
      test_support::settle_world(s.w);
    }
    EXPECT("the redefinition changed the field's type", field_of(s.w, s.e, "f").type == blocks::BlockFieldType::number);
    s.tick(0.25);
    EXPECT("after a redefinition the track writes the field's new type", field_of(s.w, s.e, "f").as.float64 == 7.0);
    stop_anim(s.e, h, false);
    define(kTargetModifier, kTargetDefinition);
    modifier_reload(s.w, id(kTargetModifier));
    blocks::destroy(b);
  }
  // A redefinition that drops the driven field: each tick says so, the animation plays on.
  {
    for (int i = 0; i < 2; ++i) {
      frame::flush_tick_queue();
      test_support::settle_world(s.w);
    }
    blocks::BlockStruct b = anim_block("tracks = [ " + modifier_track("f", "x", "absolute", 7, 7) + " ]");
    u32 h = play_block(s.e, b, row0(b), 0, 0.0f, -1.0, false);
    s.tick(0.25);
    std::string redefined = kTargetDefinition;
    const std::string from = "{ name = \"f\" type = \"float32\" default = 0 }";
    redefined.replace(redefined.find(from), from.size(), "");
    define(kTargetModifier, redefined.c_str());
    modifier_reload(s.w, id(kTargetModifier));
    for (int i = 0; i < 2; ++i) {
      frame::flush_tick_queue();
      test_support::settle_world(s.w);
    }
    test::LogCapture log(spdlog::level::warn);
    s.tick(0.25);
    EXPECT("a track whose field a redefinition dropped warns and plays on",
           valid(s.e, h) && log.has(std::string("field `f` of modifier `") + kTargetModifier + "` is gone after a redefinition"));
    stop_anim(s.e, h, false);
    define(kTargetModifier, kTargetDefinition);
    modifier_reload(s.w, id(kTargetModifier));
    for (int i = 0; i < 2; ++i) {
      frame::flush_tick_queue();
      test_support::settle_world(s.w);
    }
    blocks::destroy(b);
  }
  destroy(s.w);
  before_end();
}

// --- material tracks ----------------------------------------------------------------------------

constexpr const char* kMaterialSettingsType = "vorn: world/test/anim.material_settings";
const char kMaterialSettingsDefinition[] = R"(block = {
  fields = [
    { name = "material_id" type = "id32" }
    { name = "input_id" type = "id32" }
    { name = "channel" type = "id32" }
  ]
})";

// A material track named `name` holding `value` from time 0 to 1.
std::string material_track(const char* name, const char* material, const char* input, const char* channel, double value) {
  return std::string("{ id = \"") + name + "\" kind = \"" + kMaterialTrackKind +
         "\" interpolation = \"linear\" keys = [ { time = 0 value = " + std::to_string(value) +
         " interpolation = \"unknown\" } { time = 1 value = " + std::to_string(value) +
         " interpolation = \"unknown\" } ] settings = { type = \"" + kMaterialSettingsType + "\" material_id = \"" + material +
         "\" input_id = \"" + input + "\" channel = \"" + channel + "\" } }";
}

std::vector<u8> input_bytes(render::Material m, const char* input) {
  const render::MaterialInput* in = render::material::find_input(m, id(input));
  if (!in || !in->values) return {};
  return std::vector<u8>(in->values, in->values + (size_t)in->element_size * render::material_input_elements(*in));
}

std::vector<u8> with_float(std::vector<u8> bytes, u32 element, f32 v) {
  if (bytes.size() >= (element + 1) * 4) memcpy(bytes.data() + element * 4, &v, 4);
  return bytes;
}

// A renderer on the recording device with the fixture basis (its library here of its own, whose
// block `Extra` also holds the float2 input `shift`), and materials of it registered as material
// assets in a private registry.
struct MaterialStage {
  assets::testing::ScopedRegistry registry;
  render::test::RecordingRenderer renderer{false};
  render::MaterialBasis basis = 0;
  MaterialStage() {
    render::test::load_basis_fixture();
    std::vector<emslc::FunctionInput> fs = render::test::basis_fragment_inputs();
    for (emslc::FunctionInput& in : fs)
      if (in.name == "extra") in.resources[emslc::ResourceKind::Uniform].push_back({"shift", "float2", "extra", "extra", "shift", 0, 0, 0, -1});
    const ID32 library = id("anim.test: shader/basis");
    id("shift");
    render::test::define_library_bytes(library, render::test::basis_library_bytes(&fs));
    std::vector<u8> bytes = render::test::shared_block_bytes();
    render::define_material_input_block(id("test: material_input/shared"), bytes.data(), bytes.size());
    render::backend::RenderStateDesc d = render::test::basis_desc();
    d.vertex.library = library;
    d.fragment.library = library;
    d.blocks[0] = render::get_material_input_block(id("test: material_input/shared"));
    d.block_count = 1;
    basis = render::define_basis_from(id("anim.test: basis/mat"), d);
  }
  render::Material make() {
    render::Material m = 0;
    render::create_material_from_basis(m, *renderer.r, basis);
    return m;
  }
  render::Material asset(const char* name) {
    render::Material m = make();
    assets::set_handle(render::kMaterialAssetType, id(name), m);
    return m;
  }
};

void material_tracks() {
  ScopedUniverse scope;
  MaterialStage ms;
  Stage s("anim.test.material_track");
  define(kMaterialSettingsType, kMaterialSettingsDefinition);
  render::Material mat = ms.asset("anim.test/mat");
  EXPECT("the fixture material has the float4 input tint, the float1 input rough and the float2 input shift",
         render::material::valid(mat) && input_bytes(mat, "tint").size() == 16 && input_bytes(mat, "rough").size() == 4 &&
             input_bytes(mat, "shift").size() == 8);

  struct Case {
    const char* what;
    const char* input;
    const char* channel;
    i32 element;  // -1: the input is not changed
  };
  // clang-format off
  const Case cases[] = {
    {"float4 channel x writes element 0",     "tint",  "x",     0},
    {"float4 channel green writes element 1", "tint",  "green", 1},
    {"float4 channel b writes element 2",     "tint",  "b",     2},
    {"float4 channel alpha writes element 3", "tint",  "alpha", 3},
    {"float4 channel red writes element 0",   "tint",  "red",   0},
    {"float4 channel r writes element 0",     "tint",  "r",     0},
    {"float4 channel y writes element 1",     "tint",  "y",     1},
    {"float4 channel g writes element 1",     "tint",  "g",     1},
    {"float4 channel z writes element 2",     "tint",  "z",     2},
    {"float4 channel blue writes element 2",  "tint",  "blue",  2},
    {"float4 channel w writes element 3",     "tint",  "w",     3},
    {"float4 channel a writes element 3",     "tint",  "a",     3},
    {"float4 with an unknown channel is unchanged", "tint", "q", -1},
    {"float1 takes the value on any channel", "rough", "w",     0},
    {"float2 channel y writes element 1",     "shift", "y",     1},
    {"float2 channel r writes element 0",     "shift", "r",     0},
    {"float2 channel g writes element 1",     "shift", "g",     1},
    {"float2 channel x writes element 0",     "shift", "x",     0},
    {"float2 with channel z is unchanged",    "shift", "z",    -1},
    {"an int2 input is not changed",          "gain",  "x",    -1},
  };
  // clang-format on
  f32 value = 2.5f;
  for (const Case& c : cases) {
    value += 1.0f;
    std::vector<u8> before = input_bytes(mat, c.input);
    blocks::BlockStruct b = anim_block("tracks = [ " + material_track("t", "anim.test/mat", c.input, c.channel, value) + " ]");
    u32 h = play_block(s.e, b, row0(b), 0, 0.0f, -1.0, false);
    s.tick(0.25);
    std::vector<u8> expected = c.element < 0 ? before : with_float(before, (u32)c.element, value);
    EXPECT(std::string("material track: ") + c.what, h && !before.empty() && input_bytes(mat, c.input) == expected);
    stop_anim(s.e, h, true);
    blocks::destroy(b);
  }

  // Settings without a channel, or with a number for it, write the input's first element.
  {
    define("vorn: world/test/anim.material_no_channel", R"(block = { fields = [ { name = "material_id" type = "id32" } { name = "input_id" type = "id32" } ] })");
    define("vorn: world/test/anim.material_number_channel",
           R"(block = { fields = [ { name = "material_id" type = "id32" } { name = "input_id" type = "id32" } { name = "channel" type = "number" } ] })");
    struct Settings {
      const char* what;
      const char* type;
      const char* channel;  // the settings' channel text
    };
    const Settings settings[] = {
        {"settings without a channel", "vorn: world/test/anim.material_no_channel", ""},
        {"a number for the channel", "vorn: world/test/anim.material_number_channel", "channel = 2 "},
    };
    for (const Settings& c : settings) {
      value += 1.0f;
      const std::vector<u8> before = input_bytes(mat, "tint");
      blocks::BlockStruct b = anim_block(
          std::string("tracks = [ { id = \"t\" kind = \"") + kMaterialTrackKind + "\" interpolation = \"linear\" keys = [ { time = 0 value = " +
          std::to_string(value) + " } { time = 1 value = " + std::to_string(value) + " } ] settings = { type = \"" + c.type +
          "\" material_id = \"anim.test/mat\" input_id = \"tint\" " + c.channel + "} } ]");
      u32 h = play_block(s.e, b, row0(b), 0, 0.0f, -1.0, false);
      s.tick(0.25);
      EXPECT(std::string("material track of ") + c.what + " writes element 0",
             h && !before.empty() && input_bytes(mat, "tint") == with_float(before, 0, value));
      stop_anim(s.e, h, false);
      blocks::destroy(b);
    }
  }

  // Parse failures leave the track out and the rest of the animation plays.
  {
    struct Bad {
      const char* material;
      const char* input;
      const char* line;
    };
    const Bad bad[] = {
        {"anim.test/nomat", "tint", "can't play animation material track, invalid material `anim.test/nomat` (no asset found)."},
        {"anim.test/mat", "nope", "can't play animation material track, invalid input `nope` on material `anim.test/mat`."},
    };
    for (const Bad& c : bad) {
      test::LogCapture log;
      g_capture.samples.clear();
      u32 parses = g_capture.parses;
      blocks::BlockStruct b = anim_block("tracks = [ " + material_track("t", c.material, c.input, "x", 1) + track("a", {{0, 0}, {1, 1}}) + " ]");
      u32 h = play_block(s.e, b, row0(b), 0, 0.0f, -1.0, false);
      s.tick(0.25);
      EXPECT(std::string("material track refused: ") + c.line,
             log.has(c.line) && g_capture.parses == parses + 1 && g_capture.samples.size() == 1 && valid(s.e, h));
      EXPECT("a material track left out answers 0 to a retarget", track_set(s.e, h, id("t"), id("material"), &mat) == 0);
      stop_anim(s.e, h, false);
      blocks::destroy(b);
    }
  }

  // A reload swaps the material's records and frees the old inputs: the track finds its input
  // again by name and writes the live record.
  {
    blocks::BlockStruct b = anim_block("tracks = [ " + material_track("t", "anim.test/mat", "tint", "y", 4.0) + " ]");
    u32 h = play_block(s.e, b, row0(b), 0, 0.0f, -1.0, false);
    s.tick(0.25);
    render::Material fresh = ms.make();
    std::vector<u8> fresh_tint = input_bytes(fresh, "tint");
    render::material::swap_records(mat, fresh);
    render::material::destroy(fresh);
    s.tick(0.25);
    EXPECT("after the material's records are swapped the track writes the new record",
           valid(s.e, h) && input_bytes(mat, "tint") == with_float(fresh_tint, 1, 4.0f));

    // Retargeting: a material with the input takes the writes; one without it is refused.
    render::Material other = ms.make();
    std::vector<u8> old_tint = input_bytes(mat, "tint");
    EXPECT("the retarget reaches the material track", track_set(s.e, h, id("t"), id("material"), &other) == 0);
    s.tick(0.25);
    std::vector<u8> other_tint = input_bytes(other, "tint");
    bool moved = other_tint.size() == 16 && other_tint == with_float(other_tint, 1, 4.0f) && input_bytes(mat, "tint") == old_tint;
    render::Material dead = ms.make();
    render::material::destroy(dead);
    {
      test::LogCapture log;
      track_set(s.e, h, id("t"), id("material"), &dead);
      EXPECT("a retarget to a dead material is refused with an error", log.has("can't retarget animation material track"));
    }
    // Another key than "material" does not move the track, even with a material's handle; nor
    // does a retarget without a value.
    track_set(s.e, h, id("t"), id("entity"), &mat);
    track_set(s.e, h, id("t"), id("material"), nullptr);
    // Writes keep going to the earlier target.
    render::MaterialInput* tint = render::material::find_input(other, id("tint"));
    f32 zero = 0.0f;
    memcpy(tint->values + 4, &zero, 4);
    memcpy(render::material::find_input(mat, id("tint"))->values + 4, &zero, 4);
    const std::vector<u8> mat_before = input_bytes(mat, "tint");
    s.tick(0.25);
    EXPECT("a retargeted track writes the new material and a refused retarget keeps it",
           moved && input_bytes(other, "tint") == with_float(other_tint, 1, 4.0f));
    EXPECT("a key other than \"material\" or no value leaves the track on its material, even with a material's handle",
           input_bytes(mat, "tint") == mat_before);

    // A destroyed material: its samples are skipped.
    render::material::destroy(other);
    s.tick(0.25);
    EXPECT("a track whose material was destroyed keeps playing and writes nothing", valid(s.e, h));
    stop_anim(s.e, h, false);
    blocks::destroy(b);
  }

  // A live material of a basis without `shift`: a retarget of a `shift` track to it is refused
  // with its line and the track keeps writing its own material.
  {
    std::vector<emslc::FunctionInput> fs = render::test::basis_fragment_inputs();
    const ID32 library = id("anim.test: shader/plain");
    render::test::define_library_bytes(library, render::test::basis_library_bytes(&fs));
    render::backend::RenderStateDesc d = render::test::basis_desc();
    d.vertex.library = library;
    d.fragment.library = library;
    d.blocks[0] = render::get_material_input_block(id("test: material_input/shared"));
    d.block_count = 1;
    render::Material plain = 0;
    render::create_material_from_basis(plain, *ms.renderer.r, render::define_basis_from(id("anim.test: basis/plain"), d));
    EXPECT("the plain material is live, with tint and without shift",
           render::material::valid(plain) && input_bytes(plain, "tint").size() == 16 && input_bytes(plain, "shift").empty());
    blocks::BlockStruct b = anim_block("tracks = [ " + material_track("t", "anim.test/mat", "shift", "y", 6.0) + " ]");
    u32 h = play_block(s.e, b, row0(b), 0, 0.0f, -1.0, false);
    s.tick(0.25);
    bool refused = false;
    {
      test::LogCapture log;
      track_set(s.e, h, id("t"), id("material"), &plain);
      refused = log.has("can't retarget animation material track to material") && log.has("it has no input `shift`");
    }
    render::MaterialInput* shift = render::material::find_input(mat, id("shift"));
    const f32 zero = 0.0f;
    if (shift && shift->values) memcpy(shift->values + 4, &zero, 4);
    const std::vector<u8> before = input_bytes(mat, "shift");
    s.tick(0.25);
    EXPECT("a retarget to a material without the input is refused with its line and the track keeps its material",
           h && refused && before.size() == 8 && input_bytes(mat, "shift") == with_float(before, 1, 6.0f));
    stop_anim(s.e, h, false);
    blocks::destroy(b);
    render::material::destroy(plain);
  }
  render::material::destroy(mat);
  destroy(s.w);
  before_end();
}

// A modifier track whose target is named: the first entity of that name in the context the
// animated entity roots; an entity that roots no context drives its own modifier.
void modifier_track_named_target() {
  ScopedUniverse scope;
  Stage s("anim.test.modifier_track.context");
  EntityLoad load(vn::default_allocator());
  const char* names[] = {"anim.test.root", "anim.test.other", "anim.test.named", "anim.test.named"};
  for (u32 i = 0; i < 4; ++i) {
    vn::array::push(load.names, id(names[i]));
    vn::array::push(load.visible, 1);
    vn::array::push(load.folders, (ID32)0);
    vn::array::push(load.uuids, UUID{0xa11a000000000000ull + i, 0xb22b000000000000ull + i});
  }
  vn::Array<Entity> made(vn::default_allocator());
  Entity root = make_context(*s.wd, load, EntityContextType::scene, id("anim.test/context"), 0, 0,
                                     UUID{0xc33c, 1}, UUID{0xc33c, 2}, 0, &made);
  EXPECT("the context holds its four entities, the root first", root && made.count == 4 && made.items[0] == root &&
                                                                     find_context(*s.wd, root) != nullptr);
  if (made.count != 4) return;
  for (Entity e : made) modifier_create(id(kTargetModifier), e);
  modifier_create(id(kTargetModifier), s.e);
  test_support::settle_world(s.w);
  make(root);

  // The track names its target; both entities named so and the others start at 0.
  blocks::BlockStruct b = anim_block("tracks = [ " + modifier_track("n", "x", "absolute", 13, 13) + " ]");
  blocks::BlockStruct element = blocks::field_value_at(b, row0(b), blocks::get_field_index(b, id("tracks")), 0).as.object;
  blocks::BlockStruct settings = blocks::field_value(element, row0(element), blocks::get_field_index(element, id("settings"))).as.object;
  // A name under another tag than "entity" names no entity: the root drives itself.
  const char folder[] = "{ target_tag = \"folder\" target_id = \"anim.test.named\" }";
  blocks::parse_fields_vn_text(settings, row0(settings), folder, strlen(folder));
  u32 tagged = play_block(root, b, row0(b), 0, 0.0f, -1.0, false);
  s.tick(0.25);
  EXPECT("a target_id under a tag other than \"entity\" leaves the root as the target",
         tagged && field_of(s.w, root, "n").as.float64 == 13.0 && field_of(s.w, made.items[2], "n").as.float64 == 0.0);
  stop_anim(root, tagged, true);

  const char named[] = "{ target_tag = \"entity\" target_id = \"anim.test.named\" }";
  blocks::parse_fields_vn_text(settings, row0(settings), named, strlen(named));

  u32 h = play_block(root, b, row0(b), 0, 0.0f, -1.0, false);
  s.tick(0.25);
  EXPECT("in the context the root roots, the first entity of that name is driven",
         h && field_of(s.w, made.items[2], "n").as.float64 == 13.0 && field_of(s.w, made.items[3], "n").as.float64 == 0.0 &&
             field_of(s.w, root, "n").as.float64 == 0.0 && field_of(s.w, made.items[1], "n").as.float64 == 0.0);
  stop_anim(root, h, false);

  u32 own = play_block(s.e, b, row0(b), 0, 0.0f, -1.0, false);
  s.tick(0.25);
  EXPECT("an entity that roots no context drives its own modifier",
         own && field_of(s.w, s.e, "n").as.float64 == 13.0 && field_of(s.w, made.items[3], "n").as.float64 == 0.0);
  stop_anim(s.e, own, false);

  const char nobody[] = "{ target_id = \"anim.test.nobody\" }";
  blocks::parse_fields_vn_text(settings, row0(settings), nobody, strlen(nobody));
  u32 none = play_block(root, b, row0(b), 0, 0.0f, -1.0, false);
  s.tick(0.25);
  EXPECT("a name no entity of the context carries leaves the root as the target", none && field_of(s.w, root, "n").as.float64 == 13.0);
  stop_anim(root, none, false);
  blocks::destroy(b);
  destroy(s.w);
  before_end();
}

// --- the anim modifier and asset sources ------------------------------------------------------

// Sends the asset module's change batch for assets of one type, as the frame's end does, and
// delivers it.
void send_asset_change(ID32 type, std::initializer_list<ID32> changed) {
  EXPECT("the change batch type is defined", assets::testing::define_change_block());
  assets::clear_change();
  for (ID32 asset : changed) assets::record_change(type, asset);
  assets::send_change();
  wire::dispatch();
  assets::clear_change();
}

void send_anim_change(std::initializer_list<ID32> changed) { send_asset_change(core::id32(kAnimAssetType), changed); }

i32 asset_change_handlers() {
  wire::WireHandlerInfo found[64];
  return wire::handlers_of(wire::make_id("vorn.assets.change"), found, 64);
}

// Runs the anim asset loader for one asset, as a reload does.
void reload_anim_asset(ID32 asset) {
  vn::Array<ID32> reloaded(vn::default_allocator());
  vn::array::push(reloaded, asset);
  assets::run_loaders(core::id32(kAnimAssetType), reloaded, vn::Array<ID32>(vn::default_allocator()), 0);
}

void hooks_and_assets() {
  ScopedUniverse scope;
  if (!assets::initialized()) {
    VORN_SKIP("anim", "anim modifier and asset sources", "the asset module is not running");
    return;
  }
  Stage s("anim.test.hooks");
  AnimAssets anim_assets;
  ID32 walk = anim_assets.add("anim.test/walk.anim", "tracks = [ " + track("a", {{0, 0}, {2, 1}}) + " ]");
  ID32 run = anim_assets.add("anim.test/run.anim", "tracks = [ " + track("a", {{0, 0}, {4, 1}}) + " ]");
  ID32 missing = id("anim.test/missing.anim");

  {
    test::LogCapture log;
    EXPECT("play of an asset without a row logs and returns 0",
            play(s.e, missing, 0.0f, -1.0) == 0 && log.has("couldn't find animation asset data? for anim `anim.test/missing.anim`"));
  }

  // The pre hook queues the inline animation and the loaded auto-play assets.
  Entity e = entity::create(s.w);
  std::string fields = "{ internal = { tracks = [ " + track("i", {{0, 0}, {1, 1}}) +
                       " ] } play = [ \"anim.test/walk.anim\" \"anim.test/missing.anim\" \"anim.test/run.anim\" ] }";
  modifier_create(id(kAnimModifier), e, [&](const ModifierInitInfo& info) {
    blocks::parse_fields_vn_text(info.data, info.instance, fields.data(), fields.size());
  });
  test_support::settle_world(s.w);
  EXPECT("the anim modifier gives the entity its state", has(e));
  vn::Array<u32> active(vn::default_allocator());
  get_active_anims(e, active);
  EXPECT("nothing starts before the tick", active.count == 0);
  s.tick(0.1);
  vn::array::clear(active);
  get_active_anims(e, active);
  vn::Array<u32> auto_played(vn::default_allocator());
  get_auto_played(e, auto_played);
  EXPECT("the tick starts the inline animation and both loaded assets, once each",
          active.count == 3 && auto_played.count == 2 && get_source_id(e, active.items[0]) == 0 &&
              get_source_id(e, auto_played.items[0]) == walk && get_source_id(e, auto_played.items[1]) == run);
  s.tick(0.1);
  vn::array::clear(active);
  get_active_anims(e, active);
  EXPECT("a later tick starts nothing more", active.count == 3);
  {
    // A play list without inline tracks: the tick starts its loaded asset alone.
    Entity g = entity::create(s.w);
    const std::string only_play = "{ play = [ \"anim.test/walk.anim\" ] }";
    modifier_create(id(kAnimModifier), g, [&](const ModifierInitInfo& info) {
      blocks::parse_fields_vn_text(info.data, info.instance, only_play.data(), only_play.size());
    });
    test_support::settle_world(s.w);
    s.tick(0.1);
    vn::Array<u32> g_active(vn::default_allocator()), g_auto(vn::default_allocator());
    get_active_anims(g, g_active);
    get_auto_played(g, g_auto);
    EXPECT("a play list without inline tracks auto-plays its asset alone",
           g_active.count == 1 && g_auto.count == 1 && g_auto.items[0] == g_active.items[0] && get_source_id(g, g_auto.items[0]) == walk);
    entity::destroy(g);
    test_support::settle_world(s.w);
  }

  // A script-started animation survives a change of the play list.
  u32 own = play(e, run, 0.0f, -1.0);
  blocks::BlockStruct data = modifier::get_blocks(s.w, id(kAnimModifier)).data;
  blocks::BlockInstance row = blocks::get_instance(data, e);
  const char change[] = "{ play = [ \"anim.test/run.anim\" ] }";
  blocks::parse_fields_vn_text(data, row, change, strlen(change));
  frame::flush_tick_queue();
  test_support::settle_world(s.w);
  u32 old_walk = auto_played.count ? auto_played.items[0] : 0;
  s.tick(0.1);
  vn::array::clear(auto_played);
  get_auto_played(e, auto_played);
  EXPECT("changing play stops what auto-play started and starts the new list",
          !valid(e, old_walk) && auto_played.count == 1 && get_source_id(e, auto_played.items[0]) == run && valid(e, own));

  // Reloading an asset keeps progress and restarts events from the first.
  u32 before = get_interval(e, own);
  f32 progress = get_interval_time(e, own);
  AnimSource* old_source = find_anim(run);
  // The asset's row changes and the asset loader runs, as on a reload.
  blocks::remove(anim_assets.block, blocks::get_instance(anim_assets.block, run));
  anim_assets.add("anim.test/run.anim", "tracks = [ " + track("b", {{0, 5}, {4, 6}}) + " ]");
  reload_anim_asset(run);
  AnimSource* new_source = find_anim(run);
  EXPECT("the loader defines the reloaded source, found at once",
          new_source != old_source && new_source->tracks.count == 1 && new_source->tracks.items[0]->id == id("b"));
  EXPECT("the playing animation keeps the old source until its world hears of the change",
         has_track(e, own, id("a")) && !has_track(e, own, id("b")));
  send_anim_change({run});
  EXPECT("a reload keeps progress", valid(e, own) && get_interval(e, own) == before && get_interval_time(e, own) == progress &&
                                         has_track(e, own, id("b")) && !has_track(e, own, id("a")));

  // play_only stops what plays without resetting it and plays its asset alone.
  {
    const u32 resets_before = g_capture.resets;
    const u32 only = play_only(e, walk, 0.0f);
    vn::Array<u32> now(vn::default_allocator());
    get_active_anims(e, now);
    EXPECT("play_only stops the others without a reset and plays its asset alone",
           only && !valid(e, own) && now.count == 1 && now.items[0] == only && get_source_id(e, only) == walk &&
               g_capture.resets == resets_before);
    own = only;
  }

  // Detaching stops every animation of the entity without reset.
  u32 resets = g_capture.resets;
  modifier_destroy(id(kAnimModifier), e);
  frame::flush_tick_queue();
  test_support::settle_world(s.w);
  EXPECT("detach frees the entity's animations without reset", !has(e) && !valid(e, own) && g_capture.resets == resets);

  // Editing the inline animation.
  {
    Entity f = entity::create(s.w);
    EXPECT("tracks_add without the anim modifier gives 0", tracks_add(f, id(kTestSettingsType)) == 0);
    modifier_create(id(kAnimModifier), f);
    test_support::settle_world(s.w);
    blocks::BlockStruct t = tracks_add(f, id(kTestSettingsType));
    blocks::BlockInstance tr = blocks::valid_block(t) ? blocks::get_instance_at(t, 0) : 0;
    blocks::BlockStruct settings =
        blocks::valid_instance(t, tr) ? blocks::field_value(t, tr, blocks::get_field_index(t, id("settings"))).as.object : blocks::BlockStruct(0);
    EXPECT("tracks_add returns a track whose settings are a new block of the kind",
            blocks::valid_block(settings) && blocks::get_type(settings).source == id(kTestSettingsType) &&
                blocks::field_value(t, tr, blocks::get_field_index(t, id("kind"))).as.id_32 == id(kTestSettingsType));
    tracks_add(f, id(kTestSettingsType));
    u32 inline_anim = play_on(f, 0.0f, -1.0);
    EXPECT("play_on plays the inline animation with its added tracks", inline_anim && has_track(f, inline_anim, id("track")));
    tracks_clear(f);
    u32 cleared = play_on(f, 0.0f, -1.0);
    AnimSource* src = s.wd->_anims->active[cleared].source;
    EXPECT("tracks_clear empties the inline animation; play_on parses it again", cleared && src && src->tracks.count == 0 &&
                                                                                      has_track(f, inline_anim, id("track")));
  }

  // A row whose inline animation cell holds no block: clearing leaves it so, adding makes it.
  {
    Entity g = entity::create(s.w);
    modifier_create(id(kAnimModifier), g);
    test_support::settle_world(s.w);
    ModifierView view = modifier::get_view(id(kAnimModifier), g);
    const i32 internal_field = view.valid ? blocks::get_field_index(view.data, id("internal")) : -1;
    auto held = [&]() {
      return internal_field >= 0 ? blocks::field_value(view.data, view.instance, internal_field).as.object : blocks::BlockStruct(0);
    };
    blocks::BlockFieldValue none;
    none.type = blocks::BlockFieldType::object;
    none.as.object = 0;
    if (internal_field >= 0) blocks::field_set_value(view.data, view.instance, internal_field, -1, none);
    const bool emptied = internal_field >= 0 && !blocks::valid_block(held());
    tracks_clear(g);
    EXPECT("tracks_clear of a row without inline data leaves it without", emptied && !blocks::valid_block(held()));
    blocks::BlockStruct t = tracks_add(g, id(kTestSettingsType));
    blocks::BlockStruct internal = held();
    blocks::BlockInstance row = blocks::valid_block(internal) ? blocks::get_instance_at(internal, 0) : 0;
    const i32 tracks = blocks::valid_block(internal) ? blocks::get_field_index(internal, id("tracks")) : -1;
    EXPECT("tracks_add makes the missing inline data with the one track it answers",
           blocks::valid_block(t) && tracks >= 0 && blocks::field_array_count(internal, row, tracks) == 1 &&
               blocks::field_value_at(internal, row, tracks, 0).as.object == t);
    u32 played = play_on(g, 0.0f, -1.0);
    EXPECT("play_on plays the made inline animation", played && has_track(g, played, id("track")));
  }

  destroy(s.w);
  before_end();
}

// A redefined anim asset: each world moves its playing animations to the new tracks when the
// change batch arrives, keeping interval, progress, state and callbacks; a released world
// leaves no handler behind.
void asset_change() {
  ScopedUniverse scope;
  if (!assets::initialized()) {
    VORN_SKIP("anim", "asset_change", "the asset module is not running");
    return;
  }
  i32 base = asset_change_handlers();
  Stage s("anim.test.change");
  AnimAssets anim_assets;
  ID32 wave = anim_assets.add("anim.test/wave.anim", "tracks = [ " + track("a", {{0, 0}, {4, 1}}) + " ]");
  ID32 other = anim_assets.add("anim.test/other.anim", "tracks = [ " + track("o", {{0, 0}, {4, 1}}) + " ]");
  u32 h = play(s.e, wave, 0.0f, -1.0);
  u32 untouched = play(s.e, other, 0.0f, -1.0);
  Heard heard;
  heard.hook(s.e, h);
  s.tick(1.0);
  frame::flush_tick_queue();
  u32 interval = get_interval(s.e, h);
  f32 progress = get_interval_time(s.e, h);
  u8 state = get_state(s.e, h);

  // A second world plays the asset too, and goes before the batch arrives. Other systems of a
  // world listen on the same wire, so handlers are counted per world.
  const i32 per_world = asset_change_handlers() - base;
  World gone = create(id("anim.test.change.gone"));
  Entity g = entity::create(gone);
  make(g);
  u32 gone_anim = play(g, wave, 0.0f, -1.0);
  EXPECT("each world connects its handlers", per_world >= 1 && asset_change_handlers() == base + 2 * per_world && gone_anim != 0);

  blocks::remove(anim_assets.block, blocks::get_instance(anim_assets.block, wave));
  anim_assets.add("anim.test/wave.anim", "tracks = [ " + track("b", {{0, 10}, {4, 20}}) + " ]");
  reload_anim_asset(wave);
  EXPECT("until the batch arrives the animation plays the replaced source",
         has_track(s.e, h, id("a")) && !has_track(s.e, h, id("b")) && find_anim(wave) &&
             find_anim(wave)->tracks.count > 0 && find_anim(wave)->tracks.items[0]->id == id("b"));

  world::destroy(gone);  // the world's, not the entity teardown of this namespace
  before_end();
  EXPECT("a released world leaves no handler behind", asset_change_handlers() == base + per_world);

  u32 parses = g_capture.parses;
  send_asset_change(id("vorn: type/image.asset"), {wave});
  EXPECT("a row of another asset type reloads nothing", has_track(s.e, h, id("a")) && g_capture.parses == parses);

  send_anim_change({wave});
  EXPECT("the batch moves the animation to the new tracks, keeping its interval, progress and state",
         valid(s.e, h) && has_track(s.e, h, id("b")) && !has_track(s.e, h, id("a")) && get_interval(s.e, h) == interval &&
             get_interval_time(s.e, h) == progress && get_state(s.e, h) == state);
  EXPECT("only the changed asset's animation is instanced again",
         g_capture.parses == parses + 1 && has_track(s.e, untouched, id("o")));

  u64 seen = g_capture.samples.size();
  s.tick(1.0);
  const AnimSample* moved = nullptr;
  for (u64 i = seen; i < g_capture.samples.size(); ++i)
    if (g_capture.samples[i].anim == h) moved = &g_capture.samples[i];
  EXPECT("the next tick samples the new track from where the animation was",
         moved && moved->track_id == id("b") && moved->progress > progress && near(moved->value, 10.0 + 10.0 * moved->progress));

  for (int i = 0; i < 4; ++i) {
    s.tick(1.0);
    frame::flush_tick_queue();
  }
  EXPECT("the callbacks set before the reload hear the animation complete",
         !valid(s.e, h) && !heard.events.empty() && heard.events.back() == "complete");

  // A reversed animation moved to a new source waits for the new source's last event first.
  {
    const std::string back_text =
        "rate = -1 tracks = [ " + track("r", {{0, 0}, {2, 1}}, "events = [ { time = 0.5 id = 41 } { time = 1.5 id = 42 } ]") + " ]";
    ID32 back = anim_assets.add("anim.test/back.anim", back_text);
    u32 reversed = play(s.e, back, 0.0f, -1.0);
    Heard heard_back;
    heard_back.hook(s.e, reversed);
    s.tick(0.2);
    frame::flush_tick_queue();
    blocks::remove(anim_assets.block, blocks::get_instance(anim_assets.block, back));
    anim_assets.add("anim.test/back.anim", back_text);
    reload_anim_asset(back);
    send_anim_change({back});
    s.tick_flushed(8, 0.4);
    EXPECT("a reversed animation moved to a new source fires its events from the last",
           heard_back.joined() == "start 42 41 complete");
  }
  // A source redefined past the track cap stops what played it, with one line.
  {
    u32 capped = play(s.e, other, 0.0f, -1.0);
    std::string many = "tracks = [";
    for (u32 i = 0; i <= kMaxTracks; ++i) many += " " + track(("t" + std::to_string(i)).c_str(), {{0, 0}, {4, 1}});
    blocks::remove(anim_assets.block, blocks::get_instance(anim_assets.block, other));
    anim_assets.add("anim.test/other.anim", many + " ]");
    reload_anim_asset(other);
    const i32 refused = test::count_problem_lines("reloaded animation has `17` tracks", [&] { send_anim_change({other}); });
    const bool held = valid(s.e, capped);
    s.tick(0.1);
    EXPECT("a reload past the track cap says so once and the next tick stops the animation",
           refused == 1 && held && !valid(s.e, capped));
  }

  // A world without a handler (made while the wire was down) moves at the redefinition.
  wire::disconnect(s.wd->_anims->asset_change);
  s.wd->_anims->asset_change = 0;
  u32 again = play(s.e, wave, 0.0f, -1.0);
  blocks::remove(anim_assets.block, blocks::get_instance(anim_assets.block, wave));
  anim_assets.add("anim.test/wave.anim", "tracks = [ " + track("c", {{0, 0}, {4, 1}}) + " ]");
  reload_anim_asset(wave);
  EXPECT("a world without a handler moves its animations at the redefinition",
         has_track(s.e, again, id("c")) && !has_track(s.e, again, id("b")));

  world::destroy(s.w);
  before_end();
}


// Asset plays a game meets at the edges: sources past the track cap, ids without text, a null
// definition, auto-play lists of two entities, a start queued for an entity destroyed before
// it, inline cells that hold no animation, and animations left without a source by a reload.
void asset_playback() {
  ScopedUniverse scope;
  if (!assets::initialized()) {
    VORN_SKIP("anim", "asset_playback", "the asset module is not running");
    return;
  }
  Stage s("anim.test.asset_playback");
  AnimAssets anim_assets;
  std::string many = "tracks = [";
  for (u32 i = 0; i <= kMaxTracks; ++i) many += " " + track(("t" + std::to_string(i)).c_str(), {{0, 0}, {4, 1}});
  many += " ]";
  const ID32 walk = anim_assets.add("anim.test/walk.anim", "tracks = [ " + track("w", {{0, 0}, {2, 1}}) + " ]");
  const ID32 run = anim_assets.add("anim.test/run.anim", "tracks = [ " + track("r", {{0, 0}, {4, 1}}) + " ]");
  const ID32 big = anim_assets.add("anim.test/big.anim", many);
  {
    test::LogCapture log;
    EXPECT("a named source past the cap is refused with its name",
           play(s.e, big, 0.0f, -1.0) == 0 && log.has("animation `anim.test/big.anim` has `17` tracks, at most `16` can play"));
  }
  // A null definition keeps the asset's source.
  {
    AnimSource* source = find_anim(walk);
    define_anim(walk, nullptr);
    const u32 h = play(s.e, walk, 0.0f, -1.0);
    EXPECT("defining an asset as null keeps its source", source && find_anim(walk) == source && has_track(s.e, h, id("w")));
    stop_anim(s.e, h, false);
  }
  // Two entities' lists set before one tick: each starts its own.
  {
    Entity p = entity::create(s.w), q = entity::create(s.w);
    make(p);
    make(q);
    vn::Array<ID32> walks(vn::default_allocator()), runs(vn::default_allocator());
    vn::array::push(walks, walk);
    vn::array::push(runs, run);
    set_auto_play(p, walks);
    set_auto_play(q, runs);
    s.tick(0.1);
    vn::Array<u32> by_p(vn::default_allocator()), by_q(vn::default_allocator());
    get_auto_played(p, by_p);
    get_auto_played(q, by_q);
    EXPECT("two entities' auto-play lists set before a tick each start",
           by_p.count == 1 && by_q.count == 1 && get_source_id(p, by_p.items[0]) == walk && get_source_id(q, by_q.items[0]) == run);
    entity::destroy(p);
    entity::destroy(q);
    test_support::settle_world(s.w);
  }
  // The anim modifier detached and attached again before a tick: its inline animation and list
  // start once.
  {
    Entity g = entity::create(s.w);
    const std::string fields = "{ internal = { tracks = [ " + track("i", {{0, 0}, {1, 1}}) + " ] } play = [ \"anim.test/walk.anim\" ] }";
    auto attach = [&]() {
      modifier_create(id(kAnimModifier), g, [&](const ModifierInitInfo& info) {
        blocks::parse_fields_vn_text(info.data, info.instance, fields.data(), fields.size());
      });
      test_support::settle_world(s.w);
    };
    attach();
    modifier_destroy(id(kAnimModifier), g);
    test_support::settle_world(s.w);
    attach();
    s.tick(0.1);
    vn::Array<u32> active(vn::default_allocator()), auto_played(vn::default_allocator());
    get_active_anims(g, active);
    get_auto_played(g, auto_played);
    EXPECT("an anim modifier attached again before a tick starts its inline animation and its list once",
           active.count == 2 && auto_played.count == 1);
    entity::destroy(g);
    test_support::settle_world(s.w);
  }
  // An inline start queued for an entity destroyed before the animation step plays nothing.
  {
    Entity g = entity::create(s.w);
    const std::string fields = "{ internal = { tracks = [ " + track("i", {{0, 0}, {1, 1}}) + " ] } }";
    modifier_create(id(kAnimModifier), g, [&](const ModifierInitInfo& info) {
      blocks::parse_fields_vn_text(info.data, info.instance, fields.data(), fields.size());
    });
    test_support::settle_world(s.w);
    entity::destroy(g);
    test::LogCapture log;
    tick_animation(*s.wd, 0.1);
    vn::Array<u32> active(vn::default_allocator());
    get_active_anims(g, active);
    EXPECT("a queued inline start of a destroyed entity plays nothing and says nothing",
           active.count == 0 && !log.has("has no anim modifier"));
    test_support::settle_world(s.w);
  }
  // Inline cells: none, a block without rows, a block of another type. None plays; adding a track
  // to the last two is refused with a warning.
  {
    Entity f = entity::create(s.w);
    modifier_create(id(kAnimModifier), f);
    test_support::settle_world(s.w);
    ModifierView view = modifier::get_view(id(kAnimModifier), f);
    const i32 internal_field = view.valid ? blocks::get_field_index(view.data, id("internal")) : -1;
    auto hold = [&](blocks::BlockStruct child) {
      blocks::BlockFieldValue v;
      v.type = blocks::BlockFieldType::object;
      v.as.object = child;
      if (internal_field >= 0) blocks::field_set_value(view.data, view.instance, internal_field, -1, v);
      return internal_field >= 0 && blocks::field_value(view.data, view.instance, internal_field).as.object == child;
    };
    blocks::BlockStruct rowless = blocks::create(id(kTestAnimType));
    blocks::BlockStruct other = blocks::create(id(kTestSettingsType));
    blocks::add(other);
    EXPECT("an inline cell without a block plays nothing", hold(0) && play_on(f, 0.0f, -1.0) == 0);
    struct Cell {
      const char* what;
      blocks::BlockStruct block;
    };
    const Cell cells[] = {{"a block without rows", rowless}, {"a block without tracks", other}};
    for (const Cell& c : cells) {
      test::LogCapture log(spdlog::level::warn);
      const bool held = hold(c.block);
      const u32 played = play_on(f, 0.0f, -1.0);
      const blocks::BlockStruct added = tracks_add(f, id(kTestSettingsType));
      tracks_clear(f);
      EXPECT(std::string("an inline cell of ") + c.what + " plays nothing and takes no track, with a warning",
             held && played == 0 && added == 0 && log.has("add track / warning - no internal data?") &&
                 blocks::instance_count(c.block) == (c.block == rowless ? 0 : 1));
      // Only the block of another type gets as far as the parse, which finds no animation in it.
      EXPECT(std::string("play_on of ") + c.what + (c.block == rowless ? " says nothing" : " says it holds no animation"),
             log.has("holds no animation") == (c.block == other));
    }
    // A row the game keeps transient stays so when a track adds the missing inline data.
    hold(0);
    blocks::set_transient(view.data, view.instance, true);
    const blocks::BlockStruct added = tracks_add(f, id(kTestSettingsType));
    const bool transient = blocks::get_transient(view.data, view.instance);
    blocks::set_transient(view.data, view.instance, false);
    EXPECT("tracks_add on a transient row makes the inline data and leaves the row transient",
           blocks::valid_block(added) && transient && play_on(f, 0.0f, -1.0) != 0);
    stop_all(f, false);
    blocks::destroy(rowless);
    blocks::destroy(other);
  }
  // A reload past the cap leaves its animations without a source until the next tick: no track,
  // no source id; a stop with reset, a persist and another asset's batch meanwhile change that.
  {
    const ID32 wide = anim_assets.add("anim.test/wide.anim", "tracks = [ " + track("t0", {{0, 0}, {4, 1}}) + " ]");
    const u32 kept = play(s.e, wide, 0.0f, -1.0), reset = play(s.e, wide, 0.0f, -1.0), plain = play(s.e, wide, 0.0f, -1.0);
    const u32 bystander = play(s.e, run, 0.0f, -1.0);
    find_anim(walk);
    blocks::remove(anim_assets.block, blocks::get_instance(anim_assets.block, wide));
    anim_assets.add("anim.test/wide.anim", many);
    reload_anim_asset(wide);
    const i32 lines = test::count_problem_lines("reloaded animation has `17` tracks", [&] { send_anim_change({wide}); });
    EXPECT("each animation of the reloaded source past the cap says so and loses its tracks and source id",
           lines == 3 && valid(s.e, plain) && !has_track(s.e, plain, id("t0")) && get_source_id(s.e, plain) == 0 &&
               get_source_id(s.e, bystander) == run);
    const u32 resets = g_capture.resets;
    stop_anim(s.e, reset, true);
    set_persist(s.e, kept, true);
    send_anim_change({walk});
    EXPECT("a stop with reset of it resets nothing; another asset's batch leaves the rest",
           !valid(s.e, reset) && g_capture.resets == resets && valid(s.e, kept) && valid(s.e, plain) && has_track(s.e, bystander, id("r")));
    s.tick(0.1);
    EXPECT("the next tick stops them, a persistent one too", !valid(s.e, kept) && !valid(s.e, plain) && valid(s.e, bystander));
    stop_anim(s.e, bystander, false);
  }
  // A world without a handler moves at the redefinition only the animations of that asset.
  {
    wire::disconnect(s.wd->_anims->asset_change);
    s.wd->_anims->asset_change = 0;
    const u32 moved = play(s.e, walk, 0.0f, -1.0), stays = play(s.e, run, 0.0f, -1.0);
    blocks::remove(anim_assets.block, blocks::get_instance(anim_assets.block, walk));
    anim_assets.add("anim.test/walk.anim", "tracks = [ " + track("w2", {{0, 0}, {2, 1}}) + " ]");
    reload_anim_asset(walk);
    EXPECT("a redefinition in a world without a handler moves only that asset's animations",
           has_track(s.e, moved, id("w2")) && has_track(s.e, stays, id("r")) && !has_track(s.e, stays, id("w2")));
  }
  world::destroy(s.w);
  before_end();
}

// --- script bindings ----------------------------------------------------------------------------

// The engine's module file; every method must bind for the module to load.
const char kAnimModuleFile[] = "modules/vorn/assets/system/anim.modifier.wren";
// Clock is bound by class name, here in a world module of another name.
const char kClockDeclaration[] = "class Clock {\n  foreign static create(w, r, p)\n  foreign static time(w, c)\n}\n";
const char kBlocksModuleFile[] = "modules/vorn/assets/blocks.wren";
const char kAnimScriptImports[] =
    "import \"vorn: system/anim.modifier\" for AnimInterval, Anim\n"
    "import \"vorn: blocks\" for Block\n"
    "import \"vorn: world/scene\" for Clock\n"
    "import \"anim_bind_keep\" for Keep\n";

std::string tagged(u32 handle, core::Tag tag) { return std::to_string(core::tag(handle, tag)); }

// A VM with the declarations loaded; `ok` tells whether every foreign method bound.
struct AnimScriptVM {
  script::core_tests::CoreVM core;
  bool ok = false;
  AnimScriptVM() {
    std::string module = test::blocks_fixture::read_source(kAnimModuleFile);
    std::string blocks_module = test::blocks_fixture::read_source(kBlocksModuleFile);
    ok = !module.empty() && wrenInterpret(core.vm, "vorn: system/anim.modifier", module.c_str()) == WREN_RESULT_SUCCESS &&
         !blocks_module.empty() && wrenInterpret(core.vm, "vorn: blocks", blocks_module.c_str()) == WREN_RESULT_SUCCESS &&
         wrenInterpret(core.vm, "vorn: world/scene", kClockDeclaration) == WREN_RESULT_SUCCESS &&
         wrenInterpret(core.vm, "anim_bind_keep", "class Keep {\n  static log { __log }\n  static reset() { __log = [] }\n}\nKeep.reset()\n") ==
             WREN_RESULT_SUCCESS;
  }
  ~AnimScriptVM() { bind::release_functions(core.vm); }
  std::string eval(const std::string& body) { return ok ? core.eval(body, kAnimScriptImports) : "<not bound>"; }
};

struct ScriptCase {
  std::string what, body, expected;
};

void run_script_cases(AnimScriptVM& vm, const std::vector<ScriptCase>& cases) {
  for (const ScriptCase& c : cases) {
    std::string got = vm.eval(c.body);
    EXPECT("script: " + c.what + " (got " + got + ")", got == c.expected);
  }
}

void interval_bindings() {
  ScopedUniverse scope;
  Stage s("anim.test.bind.interval");
  AnimScriptVM vm;
  EXPECT("every AnimInterval, Anim and Clock method binds", vm.ok);
  std::string W = tagged(s.w, core::Tag::world);
  std::string E = tagged(s.e, core::Tag::entity);

  std::string I = vm.eval("return AnimInterval.create(" + W + ", 2, 1)");
  u64 interval = (u64)std::stod(I.empty() || I[0] == '!' ? "0" : I);
  EXPECT("create answers an interval-tagged handle", core::check_tag(interval, core::Tag::interval));
  u32 stale = interval_create(s.w, 1.0f, 1.0f);
  interval_destroy(s.w, stale);
  std::string S = tagged(stale, core::Tag::interval);
  const std::string at = "(" + W + ", " + I;
  // clang-format off
  run_script_cases(vm, {
    {"a new interval: start 0, end the duration, one play, no clock",
     "return [AnimInterval.get_start" + at + "), AnimInterval.get_end" + at + "), AnimInterval.get_play_count" + at + "), AnimInterval.get_clock" + at + ")]",
     "[0, 2, 1, 0]"},
    {"set_start above the end raises the end",
     "AnimInterval.set_end" + at + ", 1)\nAnimInterval.set_start" + at + ", 1.5)\nreturn [AnimInterval.get_start" + at + "), AnimInterval.get_end" + at + ")]",
     "[1.5, 1.5]"},
    {"set_end below the start stores the start; a negative start stores 0",
     "AnimInterval.set_end" + at + ", 0.5)\nvar e = AnimInterval.get_end" + at + ")\nAnimInterval.set_start" + at + ", -3)\nreturn [e, AnimInterval.get_start" + at + ")]",
     "[1.5, 0]"},
    {"set_duration resets start and end",
     "AnimInterval.set_duration" + at + ", 4)\nreturn [AnimInterval.get_start" + at + "), AnimInterval.get_end" + at + "), AnimInterval.get_duration" + at + ")]",
     "[0, 4, 4]"},
    {"set_play_count truncates", "AnimInterval.set_play_count" + at + ", 3.9)\nreturn AnimInterval.get_play_count" + at + ")", "3"},
    {"a count that is no number is an error and keeps the count",
     "var f = Fiber.new { AnimInterval.set_play_count" + at + ", \"x\") }\nf.try()\nreturn [f.error != null, AnimInterval.get_play_count" + at + ")]",
     "[true, 3]"},
    {"a world tagged as an entity", "return AnimInterval.create(" + E + ", 1, 1)", "!invalid world"},
    {"an untagged world", "return AnimInterval.create(" + std::to_string(s.w) + ", 1, 1)", "!invalid world"},
    {"an interval tagged as a clock", "return AnimInterval.time(" + W + ", " + tagged(1, core::Tag::clock) + ")", "!invalid interval"},
    {"a clock tagged as an interval", "return AnimInterval.set_clock" + at + ", " + I + ")", "!invalid clock"},
    {"Clock.time with an interval", "return Clock.time(" + W + ", " + I + ")", "!invalid clock"},
    {"a stale interval reads 0 without an error", "AnimInterval.set_end(" + W + ", " + S + ", 9)\nreturn AnimInterval.get_end(" + W + ", " + S + ")", "0"},
    {"world null gives no interval", "return AnimInterval.create(null, 1, 1)", "0"},
  });
  // clang-format on

  // Time: the interval and a clock of rate 2 follow the world's ticks.
  std::string fresh = vm.eval("var i = AnimInterval.create(" + W + ", 2, 1)\nAnimInterval.set_now(" + W + ", i, 0)\nreturn i");
  std::string C = vm.eval("return Clock.create(" + W + ", 2, false)");
  std::string P = vm.eval("return Clock.create(" + W + ", 1, true)");
  EXPECT("Clock.create answers clock-tagged handles", core::check_tag((u64)std::stod(C), core::Tag::clock) &&
                                                        core::check_tag((u64)std::stod(P), core::Tag::clock) && C != P);
  std::string on_clock = vm.eval("var i = AnimInterval.create(" + W + ", 4, 1)\nAnimInterval.set_clock(" + W + ", i, " + C +
                                 ")\nAnimInterval.set_now(" + W + ", i, 0)\nreturn i");
  s.tick(0.5);
  // clang-format off
  run_script_cases(vm, {
    {"an interval on the world's time reads a quarter after 0.5 s", "return AnimInterval.time(" + W + ", " + fresh + ")", "0.25"},
    {"a clock of rate 2 reads 1 after 0.5 s; a paused one 0",
     "return [Clock.time(" + W + ", " + C + "), Clock.time(" + W + ", " + P + ")]", "[1, 0]"},
    {"an interval on that clock reads its time", "return [AnimInterval.time(" + W + ", " + on_clock + "), AnimInterval.get_clock(" + W + ", " + on_clock + ") == " + C + "]", "[0.25, true]"},
    {"a rate of 0.000001 pauses at the current position",
     "AnimInterval.set_rate(" + W + ", " + fresh + ", 0.000001)\nreturn [AnimInterval.get_rate(" + W + ", " + fresh + "), AnimInterval.get_now(" + W + ", " + fresh + ")]",
     "[0, 0.25]"},
  });
  // clang-format on
  s.tick(0.5);
  EXPECT("a paused interval keeps its position", vm.eval("return AnimInterval.time(" + W + ", " + fresh + ")") == "0.25");
  destroy(s.w);
  before_end();
}

void anim_bindings() {
  ScopedUniverse scope;
  assets::testing::ScopedRegistry registry;
  Stage s("anim.test.bind.anim");
  AnimAssets anim_assets;
  ID32 walk = anim_assets.add("anim.test/walk.anim", "tracks = [ " + track("a", {{0, 0}, {2, 1}}) + " ]");
  find_anim(walk);  // defined: the asset has its runtime handle
  anim_assets.add("anim.test/unparsed.anim", "tracks = [ " + track("a", {{0, 0}, {2, 1}}) + " ]");
  AnimScriptVM vm;
  std::string E = tagged(s.e, core::Tag::entity);
  Entity bare = entity::create(s.w);
  Entity gone = entity::create(s.w);
  entity::destroy(gone);
  test_support::settle_world(s.w);
  std::string A = vm.eval("return Anim.play(" + E + ", \"anim.test/walk.anim\", 0)");
  u64 anim = (u64)std::stod(A.empty() || A[0] == '!' ? "0" : A);
  EXPECT("play answers an anim-tagged handle of a live animation", core::check_tag(anim, core::Tag::anim) && valid(s.e, (u32)anim));
  const std::string ea = "(" + E + ", " + A;
  blocks::BlockStruct b = anim_block("tracks = [ " + track("blk", {{0, 0}, {1, 1}}) + " ]");
  // clang-format off
  run_script_cases(vm, {
    {"has", "return [Anim.has(" + E + "), Anim.has(" + tagged(bare, core::Tag::entity) + ")]", "[true, false]"},
    {"the source id is the asset's", "return Anim.get_source_id" + ea + ") == " + std::to_string(walk), "true"},
    {"a new animation's track range is [0, 1]; a missing track's [0, 0]",
     "return [Anim.track_get_range" + ea + ", \"a\"), Anim.track_get_range" + ea + ", \"zz\")]", "[[0, 1], [0, 0]]"},
    {"track_set_range", "Anim.track_set_range" + ea + ", \"a\", 10, 20)\nreturn Anim.track_get_range" + ea + ", \"a\")", "[10, 20]"},
    {"has_track", "return [Anim.has_track" + ea + ", \"a\"), Anim.has_track" + ea + ", \"zz\")]", "[true, false]"},
    {"the interval controls", "Anim.set_play_count" + ea + ", 3)\nAnim.set_end" + ea + ", 1)\nAnim.set_interval_time" + ea + ", 0.25)\n"
     "return [Anim.get_play_count" + ea + "), Anim.get_duration" + ea + "), Anim.get_end" + ea + "), Anim.get_interval_time" + ea + ")]",
     "[3, 2, 1, 0.25]"},
    {"a play count that is no number is an error and keeps the count",
     "var f = Fiber.new { Anim.set_play_count" + ea + ", null) }\nf.try()\nreturn [f.error != null, Anim.get_play_count" + ea + ")]", "[true, 3]"},
    {"set_persist", "Anim.set_persist" + ea + ", true)\nvar p = Anim.get_state" + ea + ")\nAnim.set_persist" + ea + ", false)\nreturn [p, Anim.get_state" + ea + ")]", "[5, 1]"},
    {"a value that is not a number sets nothing, without an error", "Anim.track_set" + ea + ", \"a\", \"speed\", \"fast\")\nreturn 1", "1"},
    {"a null material", "Anim.track_set" + ea + ", \"a\", \"material\", 0)", "!invalid material (null)"},
    {"a material tagged as an entity", "Anim.track_set" + ea + ", \"a\", \"material\", " + E + ")", "!invalid material"},
    {"create_track and track_set_channel_ accept anything", "Anim.create_track(1, null, \"x\", [])\nAnim.track_set_channel_(1, 2, 3, 4, 5, 6, 7)\nreturn 1", "1"},
    {"play with null", "Anim.play(" + E + ", null, 0)", "!Invalid animation asset id passed to play, expected a string asset id, referencing an animation asset."},
    {"blend with null uses the play text", "Anim.blend(" + E + ", null, 1, 0)", "!Invalid animation asset id passed to play, expected a string asset id, referencing an animation asset."},
    {"play_only with null", "Anim.play_only(" + E + ", null, 0)", "!Invalid animation asset id passed to play_only, expected a string asset id, referencing an animation asset."},
    {"an asset without a runtime handle", "Anim.play(" + E + ", \"anim.test/unparsed.anim\", 0)", "!cannot find animation source `anim.test/unparsed.anim`, was it loaded by a parcel?"},
    {"an entity without the anim modifier", "Anim.play(" + tagged(bare, core::Tag::entity) + ", \"anim.test/walk.anim\", 0)",
     "!entity `" + std::to_string(bare) + "` has no anim modifier, cannot play an animation on it"},
    {"play_block on an entity without the anim modifier", "Anim.play_block(" + tagged(bare, core::Tag::entity) + ", " + std::to_string(b) + ", " + std::to_string(row0(b)) + ", 0, false)",
     "!entity `" + std::to_string(bare) + "` has no anim modifier, cannot play an animation on it"},
    {"a destroyed entity", "Anim.has(" + tagged(gone, core::Tag::entity) + ")", "!invalid or destroyed entity `" + std::to_string(gone) + "` for arg `entity`!"},
    {"an entity tagged as a world", "Anim.has(" + tagged(s.e, core::Tag::world) + ")", "!invalid entity"},
    {"an anim tagged as an interval", "Anim.get_state(" + E + ", " + tagged((u32)anim, core::Tag::interval) + ")", "!invalid anim"},
    {"play_block plays a block row", "var a = Anim.play_block(" + E + ", " + std::to_string(b) + ", " + std::to_string(row0(b)) + ", 0, false)\n"
     "return [Anim.get_source_id(" + E + ", a), Anim.has_track(" + E + ", a, \"blk\")]", "[0, true]"},
    {"play_on without an inline animation gives 0", "return Anim.play_on(" + E + ", 0, -1)", "0"},
  });
  // clang-format on
  // A retarget by any other key hands the track its number.
  g_capture.numbers.clear();
  vm.eval("Anim.track_set" + ea + ", \"a\", \"speed\", 2.5)");
  EXPECT("Anim.track_set of a number hands the track the key and the number",
         g_capture.numbers.size() == 1 && g_capture.numbers[0].first == core::id32("speed") && g_capture.numbers[0].second == 2.5);

  // play_block refuses what names no animation row: a plain block, and block or row numbers
  // that are no handle. Nothing plays and the VM goes on.
  blocks::BlockStruct plain = blocks::create(id(kTestSettingsType));
  blocks::add(plain);
  const std::string plain_row = std::to_string(plain) + ", " + std::to_string(row0(plain));
  const std::string anim_row = std::to_string(b) + ", " + std::to_string(row0(b));
  const std::string active = vm.eval("return Anim.get_active_anims(" + E + ").count");
  struct Refused {
    const char* what;
    std::string args, error;
  };
  const Refused refused[] = {
      {"a plain block", plain_row, "!block `" + std::to_string(plain) + "` row `" + std::to_string(row0(plain)) + "` holds no animation, nothing to play for `play_block`"},
      {"block 0", "0, 0", "!block `0` row `0` holds no animation, nothing to play for `play_block`"},
      {"block -1", "-1, " + std::to_string(row0(b)), "!block must be a handle from 0 to 4294967295."},
      {"a NaN block", "0/0, " + std::to_string(row0(b)), "!block must be a handle from 0 to 4294967295."},
      {"a block past 32 bits", std::to_string((u64)b + (1ull << 32)) + ", " + std::to_string(row0(b)), "!block must be a handle from 0 to 4294967295."},
      {"a NaN row", std::to_string(b) + ", 0/0", "!instance must be a handle from 0 to 4294967295."},
      {"a negative row", std::to_string(b) + ", -3", "!instance must be a handle from 0 to 4294967295."},
  };
  for (const Refused& r : refused) {
    std::string got = vm.eval("return Anim.play_block(" + E + ", " + r.args + ", 0, false)");
    EXPECT(std::string("play_block refuses ") + r.what + " (got " + got + ")", got == r.error);
  }
  EXPECT("a refused play_block plays nothing", vm.eval("return Anim.get_active_anims(" + E + ").count") == active);
  {
    // The binding refuses an entity without the modifier itself: the system is not asked.
    test::LogCapture log;
    const std::string BARE = tagged(bare, core::Tag::entity);
    vm.eval("Anim.play(" + BARE + ", \"anim.test/walk.anim\", 0)");
    vm.eval("Anim.play_block(" + BARE + ", " + anim_row + ", 0, false)");
    vm.eval("Anim.play_on(" + BARE + ", 0, -1)");
    EXPECT("plays on an entity without the anim modifier never reach the system", !log.has("vorn / world / anim / entity"));
  }
  EXPECT("and the next play_block of an animation row plays",
         vm.eval("var a = Anim.play_block(" + E + ", " + anim_row + ", 0, true)\nreturn Anim.valid(" + E + ", a)") == "true");
  {
    test::LogCapture log;
    EXPECT("the system refuses a plain block row too, with its log line",
           play_block(s.e, plain, row0(plain), 0, 0.0f, -1.0, false) == 0 && log.has("holds no animation"));
  }
  blocks::destroy(plain);
  {
    // Destroyed but not yet torn down: a make or a play, through the script class or the
    // plugin entry points, is refused by the entity check and nothing plays on it.
    Entity doomed = entity::create(s.w);
    make(doomed);
    entity::destroy(doomed);
    const std::string D = tagged(doomed, core::Tag::entity);
    const std::string refused = "!invalid or destroyed entity `" + std::to_string(doomed) + "` for arg `entity`!";
    const std::pair<const char*, std::string> made[] = {
        {"create", "Anim.create(" + D + ")"},
        {"play", "return Anim.play(" + D + ", \"anim.test/walk.anim\", 0)"},
        {"blend", "return Anim.blend(" + D + ", \"anim.test/walk.anim\", 1, 0)"},
        {"play_only", "return Anim.play_only(" + D + ", \"anim.test/walk.anim\", 0)"},
        {"play_block", "return Anim.play_block(" + D + ", " + anim_row + ", 0, false)"},
        {"play_on", "return Anim.play_on(" + D + ", 0, -1)"},
    };
    for (const auto& [what, body] : made) {
      const std::string got = vm.eval(body);
      EXPECT(std::string("Anim.") + what + " on an entity destroyed but not torn down is refused by the entity check (got " + got + ")",
             got == refused);
    }
    test::LogCapture log;
    const u32 by_plugin = plugin::world_anim_play_block(doomed, b, row0(b), 0, 0.0f, -1.0, false);
    const u32 by_asset = plugin::world_anim_play(doomed, walk, 0.0f, -1.0);
    EXPECT("the plugin's play_block and play on it answer 0 with the entity check's line, and nothing plays",
           by_plugin == 0 && by_asset == 0 && plugin::world_anim_get_active(doomed, nullptr, 0) == 0 &&
               log.has("invalid or destroyed entity `" + std::to_string(doomed) + "`"));
    test_support::settle_world(s.w);
  }

  // Events: the listener hears "complete" with tagged handles; its callback entry goes with it.
  std::string handle = vm.eval("Keep.reset()\nreturn Anim.on_event" + ea + ", Fn.new { |e, a, p, v, k, t, ev| Keep.log.add([e, a, p, v, k, t, ev]) })");
  u32 callback = (u32)std::stod(handle.empty() || handle[0] == '!' ? "0" : handle);
  EXPECT("on_event answers the callable's handle in the host's store", callback && script::get_callback(callback, nullptr, nullptr, nullptr));
  std::string list = vm.eval("var l = Anim.get_active_anims(" + E + ")\nreturn [l.count, l.contains(" + A + ")]");
  EXPECT("get_active_anims lists tagged handles", list == "[3, true]");
  EXPECT("stop", vm.eval("Anim.stop" + ea + ", false)\nreturn Anim.valid" + ea + ")") == "false");
  frame::flush_tick_queue();
  {
    const std::string heard = vm.eval("return Keep.log");
    EXPECT("the listener hears complete with the entity and anim tagged, and no track (got " + heard + ")",
           heard == "[[" + E + ", " + A + ", 0, 0, 0, 0, " + std::to_string(core::id32("complete")) + "]]");
  }
  EXPECT("the listener's callback entry is gone with the animation", !script::get_callback(callback, nullptr, nullptr, nullptr));
  EXPECT("a second stop is an error", vm.eval("Anim.stop" + ea + ", false)") ==
                                          "!invalid/destroyed animation `" + std::to_string((u32)anim) + "` on entity `" + std::to_string(s.e) + "` for arg `anim`!");

  // A track's tick call reaches the script with progress, value, kind, track and event each in
  // their place: 0.3 s into a 2 s track whose value goes from 0 to 3.
  {
    blocks::BlockStruct ticking = anim_block("tracks = [ " + track("a", {{0, 0}, {2, 3}}, "tick_event = true") + " ]");
    const std::string T = vm.eval("return Anim.play_block(" + E + ", " + std::to_string(ticking) + ", " + std::to_string(row0(ticking)) + ", 0, false)");
    vm.eval("Keep.reset()\nAnim.on_event(" + E + ", " + T + ", Fn.new { |e, a, p, v, k, t, ev|\n"
            "  if (ev == " + std::to_string(core::id32("tick")) + ") Keep.log.add([e == " + E + ", a == " + T + ", (p * 1000).round, (v * 1000).round, k, t])\n})");
    s.tick(0.3);
    frame::flush_tick_queue();
    const std::string heard = vm.eval("return Keep.log");
    EXPECT("a tick call carries entity, anim, progress, value, kind and track in their places (got " + heard + ")",
           heard == "[[true, true, 150, 450, " + std::to_string(id(kCaptureKind)) + ", " + std::to_string(id("a")) + "]]");
    vm.eval("Anim.stop(" + E + ", " + T + ", false)");
    frame::flush_tick_queue();
    blocks::destroy(ticking);
  }

  // Lifetime through scripts: create attaches the modifier; destroy frees the state.
  std::string B = tagged(bare, core::Tag::entity);
  vm.eval("Anim.create(" + B + ")");
  test_support::settle_world(s.w);
  std::string track_block = vm.eval("return Anim.tracks_add_(" + B + ", \"" + kTestSettingsType + "\")");
  EXPECT("create attaches the anim modifier; tracks_add_ answers the new track's block",
         has(bare) && blocks::valid_block((blocks::BlockStruct)std::stoul(track_block[0] == '!' ? "0" : track_block)));
  EXPECT("play_on then plays the added track", vm.eval("var a = Anim.play_on(" + B + ", 0, -1)\nreturn Anim.has_track(" + B + ", a, \"track\")") == "true");
  vm.eval("Anim.tracks_clear(" + B + ")\nAnim.stop_all(" + B + ", false)");
  EXPECT("stop_all stops everything", vm.eval("return Anim.get_active_anims(" + B + ").count") == "0");
  vm.eval("Anim.stop_all(" + E + ", false)");
  // The play states a script reads of a 2 s play at 1 s ticks, played twice: playing, the end
  // step, the step after it, then gone (no longer valid).
  {
    std::string seen;
    for (int round = 0; round < 2; ++round) {
      const std::string P = vm.eval("return Anim.play(" + E + ", \"anim.test/walk.anim\", 0)");
      for (int i = 0; i < 4; ++i) {
        s.tick(1.0);
        frame::flush_tick_queue();
        seen += vm.eval("return Anim.valid(" + E + ", " + P + ") ? Anim.get_state(" + E + ", " + P + ") : \"gone\"") + " ";
      }
      seen += "| ";
    }
    EXPECT("Anim.get_state of a play, twice: 1 2 3 gone | 1 2 3 gone | (saw " + seen + ")", seen == "1 2 3 gone | 1 2 3 gone | ");
  }

  // The anim handle a script answered, and its capture weight after a 0.25 s tick.
  auto weight_after_quarter = [&](const std::string& made, u32* anim) {
    *anim = (u32)(std::stoull(made.empty() || made[0] == '!' ? "0" : made) & 0xffffffffu);
    g_capture.samples.clear();
    s.tick(0.25);
    frame::flush_tick_queue();
    f64 weight = -2.0;
    for (const AnimSample& x : g_capture.samples)
      if (x.anim == *anim) weight = x.weight;
    return weight;
  };
  // play and blend play beside what plays, at full weight or blending in; play_only ends what
  // plays (a play and a blend) and plays its asset alone at full weight.
  {
    struct Step {
      std::string call;
      bool keeps_others;
      f64 weight;  // after 0.25 s
    };
    const Step steps[] = {{"Anim.play(" + E + ", \"anim.test/walk.anim\", 0)", true, -1.0},
                          {"Anim.blend(" + E + ", \"anim.test/walk.anim\", 1, 0)", true, 0.25},
                          {"Anim.play_only(" + E + ", \"anim.test/walk.anim\", 0)", false, -1.0}};
    for (const Step& step : steps) {
      const std::string other = vm.eval("return Anim.play(" + E + ", \"anim.test/walk.anim\", 0)");
      const std::string made = vm.eval("return " + step.call);
      u32 anim = 0;
      const f64 weight = weight_after_quarter(made, &anim);
      const std::string kept = vm.eval("return Anim.valid(" + E + ", " + other + ")");
      EXPECT(step.call + ": the other play " + (step.keeps_others ? "plays on" : "ends") + ", its own weight " +
                 std::to_string(step.weight) + " (got " + kept + ", " + std::to_string(weight) + ")",
             anim && kept == (step.keeps_others ? "true" : "false") && weight == step.weight);
      vm.eval("Anim.stop_all(" + E + ", false)");
    }
  }
  // play_on blends its inline animation in over the time given: weight 0.25 after 0.25 s of 1 s.
  {
    const Entity f = entity::create(s.w);
    modifier_create(id(kAnimModifier), f);
    test_support::settle_world(s.w);
    ModifierView view = modifier::get_view(id(kAnimModifier), f);
    const i32 internal_field = view.valid ? blocks::get_field_index(view.data, id("internal")) : -1;
    blocks::BlockStruct inline_block = anim_block("tracks = [ " + track("in", {{0, 0}, {2, 2}}) + " ]");
    blocks::BlockFieldValue v;
    v.type = blocks::BlockFieldType::object;
    v.as.object = inline_block;
    if (internal_field >= 0) blocks::field_set_value(view.data, view.instance, internal_field, -1, v);
    const std::string made = vm.eval("return Anim.play_on(" + tagged(f, core::Tag::entity) + ", 0, 1)");
    u32 anim = 0;
    const f64 weight = weight_after_quarter(made, &anim);
    EXPECT("Anim.play_on(F, 0, 1) blends in: weight 0.25 after 0.25 s (got " + std::to_string(weight) + ")", anim && weight == 0.25);
    stop_all(f, false);
    v.as.object = 0;
    if (internal_field >= 0) blocks::field_set_value(view.data, view.instance, internal_field, -1, v);
    blocks::destroy(inline_block);
    entity::destroy(f);
    test_support::settle_world(s.w);
  }
  // Each play form starts at its own offset, 0.5 s of the 2 s walk (the blend's time apart).
  for (const char* call : {"Anim.play(E, \"anim.test/walk.anim\", 0.5)", "Anim.blend(E, \"anim.test/walk.anim\", 1, 0.5)",
                           "Anim.play_only(E, \"anim.test/walk.anim\", 0.5)"}) {
    const std::string got = vm.eval("var E = " + E + "\nvar a = " + call + "\nreturn Anim.get_interval_time(E, a)");
    EXPECT(std::string(call) + " starts a quarter through (got " + got + ")", got == "0.25");
    vm.eval("Anim.stop_all(" + E + ", false)");
  }
  {
    const std::string got = vm.eval("var a = Anim.play(" + E + ", \"anim.test/walk.anim\", 0)\n"
                                    "var b = Anim.blend(" + E + ", \"anim.test/walk.anim\", 0.5, 0)\n"
                                    "var o = Anim.play_only(" + E + ", \"anim.test/walk.anim\", 0)\n"
                                    "var now = Anim.get_active_anims(" + E + ")\n"
                                    "return [Anim.valid(" + E + ", a), Anim.valid(" + E + ", b), now.count, now[0] == o]");
    EXPECT("Anim.play_only ends a play and a blend and plays alone (got " + got + ")", got == "[false, false, 1, true]");
    vm.eval("Anim.stop_all(" + E + ", false)");
  }

  vm.eval("Anim.destroy(" + B + ")");
  EXPECT("destroy frees the entity's animation state", !has(bare));
  blocks::destroy(b);
  destroy(s.w);
  before_end();
}

// Tracks a script adds to an inline animation: every kind's settings are a one-row block of
// the kind's type, and the modifier and material kinds play what their settings say.
void script_track_settings() {
  ScopedUniverse scope;
  MaterialStage ms;
  Stage s("anim.test.bind.track_settings");
  render::Material mat = ms.asset("anim.test/mat");
  AnimScriptVM vm;
  EXPECT("the anim and blocks modules bind", vm.ok);

  Entity bare = entity::create(s.w);
  const std::string B = tagged(bare, core::Tag::entity);
  vm.eval("Anim.create(" + B + ")");
  test_support::settle_world(s.w);
  const char* kinds[] = {kModifierTrackKind, kMaterialTrackKind, "vorn: type/anim/skeleton_clip.anim_track",
                         "vorn: type/anim/sprite.frames.anim_track"};
  for (const char* kind : kinds) {
    const std::string K = std::string("\"") + kind + "\"";
    std::string got = vm.eval("var t = Anim.tracks_add_(" + B + ", " + K + ")\nvar row = Block.get_at(t, 0)\n"
                              "return [t, Block.field_get_path(t, row, \"settings\"), Block.valid(Block.create(" + K + "))]");
    u32 element = 0, settings = 0;
    char created[8] = {0};
    const bool read = sscanf(got.c_str(), "[%u, %u, %7[a-z]]", &element, &settings, created) == 3;
    const blocks::BlockStruct plain = blocks::create(id(kind));
    const bool typed = blocks::valid_block(settings) && blocks::valid_block(plain) && blocks::get_type(settings) == blocks::get_type(plain);
    blocks::destroy(plain);
    const blocks::BlockFieldValue k = blocks::valid_block(element) ? blocks::field_value(element, row0(element), blocks::get_field_index(element, id("kind")))
                                                                   : blocks::BlockFieldValue{};
    EXPECT(std::string("tracks_add_ of ") + kind + ": the element names its kind and holds one settings row of the kind's type (got " + got + ")",
           read && std::string(created) == "true" && typed && blocks::instance_count(settings) == 1 && k.as.asset.asset == core::id32(kind));
  }
  // The settings' defaults are the parses' own.
  {
    std::string got = vm.eval("var l = Anim.tracks_add_(" + B + ", \"" + kMaterialTrackKind + "\")\n"
                              "var m = Anim.tracks_add_(" + B + ", \"" + kModifierTrackKind + "\")\n"
                              "return [Block.field_get_path(l, Block.get_at(l, 0), \"settings\"), Block.field_get_path(m, Block.get_at(m, 0), \"settings\")]");
    u32 material = 0, modifier = 0;
    sscanf(got.c_str(), "[%u, %u]", &material, &modifier);
    auto value = [](u32 b, const char* field) {
      return blocks::valid_block(b) ? blocks::field_value(b, row0(b), blocks::get_field_index(b, id(field))).as.id_32 : 0u;
    };
    EXPECT("a material track's settings read the input \"sprite.color\" on channel \"x\"",
           value(material, "input_id") == core::id32("sprite.color") && value(material, "channel") == core::id32("x"));
    EXPECT("a modifier track's settings write absolutely on channel \"x\"",
           value(modifier, "apply_mode") == core::id32("absolute") && value(modifier, "channel") == core::id32("x"));
  }

  // A script authors a modifier track adding to the z of a float3 field and a material track
  // writing the blue of a float4 input, through their settings, and plays them.
  const std::string E = tagged(s.e, core::Tag::entity);
  modifier_create(id(kTargetModifier), s.e);
  vm.eval("Anim.create(" + E + ")");
  test_support::settle_world(s.w);
  {
    blocks::BlockStruct data = modifier::get_blocks(s.w, id(kTargetModifier)).data;
    const char start[] = "{ v3 = [1 2 10] }";
    blocks::parse_fields_vn_text(data, blocks::get_instance(data, s.e), start, sizeof(start) - 1);
  }
  const std::vector<u8> tint_before = input_bytes(mat, "tint");
  const std::string authored = vm.eval(
      "var keys = \"keys = [ { time = 0 value = 0 interpolation = \\\"linear\\\" } { time = 1 value = 4 interpolation = \\\"linear\\\" } ]\"\n"
      "var t = Anim.tracks_add_(" + E + ", \"" + kModifierTrackKind + "\")\n"
      "Block.parse_fields_vn(t, Block.get_at(t, 0), \"{ id = \\\"push\\\" %(keys) }\")\n"
      "var s = Block.field_get_path(t, Block.get_at(t, 0), \"settings\")\n"
      "Block.parse_fields_vn(s, Block.get_at(s, 0), \"{ modifier_type = \\\"" + std::string(kTargetModifier) +
      "\\\" field = \\\"v3\\\" channel = \\\"z\\\" apply_mode = \\\"additive\\\" }\")\n"
      "var m = Anim.tracks_add_(" + E + ", \"" + kMaterialTrackKind + "\")\n"
      "Block.parse_fields_vn(m, Block.get_at(m, 0), \"{ id = \\\"tint\\\" %(keys) }\")\n"
      "var ms = Block.field_get_path(m, Block.get_at(m, 0), \"settings\")\n"
      "Block.parse_fields_vn(ms, Block.get_at(ms, 0), \"{ material_id = \\\"anim.test/mat\\\" input_id = \\\"tint\\\" channel = \\\"blue\\\" }\")\n"
      "var a = Anim.play_on(" + E + ", 0, -1)\n"
      "return [Anim.has_track(" + E + ", a, \"push\"), Anim.has_track(" + E + ", a, \"tint\")]");
  EXPECT("the authored animation plays both tracks (got " + authored + ")", authored == "[true, true]");
  s.tick(0.25);
  const blocks::BlockFieldValue quarter = field_of(s.w, s.e, "v3");
  const std::vector<u8> tint_quarter = input_bytes(mat, "tint");
  for (int i = 0; i < 3; ++i) s.tick(0.25);
  const blocks::BlockFieldValue whole = field_of(s.w, s.e, "v3");
  EXPECT("the modifier track adds its change to z only: 1 after a quarter, 4 after the whole",
         near(quarter.as.f32vec3.z, 11.0) && near(whole.as.f32vec3.z, 14.0) && whole.as.f32vec3.x == 1.0f && whole.as.f32vec3.y == 2.0f);
  EXPECT("the material track writes its value into the blue of the tint only",
         !tint_before.empty() && input_bytes(mat, "tint") == with_float(tint_before, 2, 4.0f) && tint_quarter == with_float(tint_before, 2, 1.0f));
  // Retargeted from the script, the same tracks drive another entity and another material.
  {
    Entity other = entity::create(s.w);
    modifier_create(id(kTargetModifier), other);
    test_support::settle_world(s.w);
    blocks::BlockStruct data = modifier::get_blocks(s.w, id(kTargetModifier)).data;
    const char start[] = "{ v3 = [5 6 20] }";
    blocks::parse_fields_vn_text(data, blocks::get_instance(data, other), start, sizeof(start) - 1);
    render::Material mat2 = ms.asset("anim.test/mat2");
    const std::vector<u8> tint2_before = input_bytes(mat2, "tint");
    const std::vector<u8> tint1_before = input_bytes(mat, "tint");
    const blocks::BlockFieldValue own_before = field_of(s.w, s.e, "v3");
    const std::string retargeted = vm.eval("Anim.stop_all(" + E + ", false)\nvar a = Anim.play_on(" + E + ", 0, -1)\n"
                                           "Anim.track_set(" + E + ", a, \"push\", \"entity\", " + tagged(other, core::Tag::entity) + ")\n"
                                           "Anim.track_set(" + E + ", a, \"tint\", \"material\", " + tagged(mat2, core::Tag::mat) + ")\n"
                                           "return Anim.valid(" + E + ", a)");
    s.tick(0.25);
    const blocks::BlockFieldValue moved = field_of(s.w, other, "v3");
    EXPECT("Anim.track_set of \"entity\" moves the modifier track to the other entity (got " + retargeted + ", z " +
               std::to_string(moved.as.f32vec3.z) + ")",
           retargeted == "true" && near(moved.as.f32vec3.z, 21.0) && moved.as.f32vec3.x == 5.0f &&
               field_of(s.w, s.e, "v3").as.f32vec3.z == own_before.as.f32vec3.z);
    EXPECT("Anim.track_set of \"material\" moves the material track to the other material",
           !tint2_before.empty() && input_bytes(mat2, "tint") == with_float(tint2_before, 2, 1.0f) && input_bytes(mat, "tint") == tint1_before);
    render::material::destroy(mat2);
  }
  render::material::destroy(mat);
  destroy(s.w);
  before_end();
}

// Rate changes from scripts, on a free interval and on an animation's own: the play's elapsed
// time becomes the normalised time x duration at the new speed.
void script_rate_changes() {
  ScopedUniverse scope;
  Stage s("anim.test.bind.rate");
  AnimScriptVM vm;
  const std::string W = tagged(s.w, core::Tag::world), E = tagged(s.e, core::Tag::entity);
  blocks::BlockStruct fwd = anim_block("tracks = [ " + track("a", {{0, 0}, {2, 1}}) + " ]");
  blocks::BlockStruct rev = anim_block("rate = -1 tracks = [ " + track("a", {{0, 0}, {2, 1}}) + " ]");
  const std::string play_fwd = "Anim.play_block(" + E + ", " + std::to_string(fwd) + ", " + std::to_string(row0(fwd)) + ", 0, false)";
  const std::string play_rev = "Anim.play_block(" + E + ", " + std::to_string(rev) + ", " + std::to_string(row0(rev)) + ", 0, false)";
  struct Change {
    const char* what;
    bool reversed;  // plays the rate -1 row
    f64 before;     // seconds played before the change
    f32 rate;
    f32 at_change, after_half;  // the readings at the change and half a second on
    u8 state;                   // the state half a second on: 1 playing, 2 and 3 past the end
  };
  // clang-format off
  const Change changes[] = {
    {"forward at its start reversed plays back from the end", false, 0,   -1, 1,     0.75f, 1},
    {"forward mid-play reversed mirrors the position",        false, 0.5, -1, 0.75f, 0.5f,  1},
    {"forward at its start paused holds",                     false, 0,    0, 0,     0,     1},
    {"reversed at its start turned forward holds at the end", true,  0,    1, 1,     1,     3},
    {"reversed mid-play turned forward keeps the position",   true,  0.5,  1, 0.75f, 1,     2},
    {"reversed mid-play sped up mirrors the position",        true,  0.5, -2, 0.25f, 0,     3},
  };
  // clang-format on
  for (const Change& c : changes) {
    const std::string A = vm.eval("return " + std::string(c.reversed ? play_rev : play_fwd));
    const std::string ea = "(" + E + ", " + A;
    for (f64 t = 0; t < c.before - 1e-9; t += 0.25) s.tick(0.25);
    const std::string got = vm.eval("Anim.set_rate" + ea + ", " + std::to_string(c.rate) + ")\nreturn Anim.get_interval_time" + ea + ")");
    s.tick(0.25);
    s.tick(0.25);
    const std::string later = vm.eval("return [Anim.get_state" + ea + "), Anim.get_interval_time" + ea + ")]");
    const std::string expected = "[" + std::to_string(c.state) + ", " + vm.eval("return " + std::to_string(c.after_half)) + "]";
    EXPECT(std::string("Anim.set_rate: ") + c.what + " (got " + got + ", then " + later + ")",
           near(std::atof(got.c_str()), c.at_change) && later == expected);
    vm.eval("Anim.stop_all(" + E + ", false)");
  }
  // A free interval: reversed at its start it plays back from the end and holds at the start.
  const std::string I = vm.eval("var i = AnimInterval.create(" + W + ", 2, 1)\nAnimInterval.set_now(" + W + ", i, 0)\n"
                                "AnimInterval.set_rate(" + W + ", i, -1)\nreturn i");
  const std::string at = "(" + W + ", " + I + ")";
  std::string readings = vm.eval("return AnimInterval.time" + at);
  for (int i = 0; i < 3; ++i) {
    s.tick(0.5);
    readings += " " + vm.eval("return AnimInterval.time" + at);
  }
  s.tick(1);
  readings += " " + vm.eval("AnimInterval.set_rate(" + W + ", " + I + ", 1)\nreturn AnimInterval.time" + at);
  s.tick(0.5);
  readings += " " + vm.eval("return AnimInterval.time" + at);
  EXPECT("AnimInterval.set_rate(-1) at the start reads 1, runs back to 0, and forward again from there (got " + readings + ")",
         readings == "1 0.75 0.5 0.25 0 0.25");
  blocks::destroy(fwd);
  blocks::destroy(rev);
  destroy(s.w);
  before_end();
}

// --- plugin entry points ------------------------------------------------------------------------

struct PluginHeard {
  u32 calls = 0, entity = 0, anim = 0, event = 0;
  void* user = nullptr;
};

void plugin_heard(u32 entity, u32 anim, f64, f64, u32, u32, u32 event, void* user) {
  PluginHeard* h = (PluginHeard*)user;
  h->calls += 1;
  h->entity = entity;
  h->anim = anim;
  h->event = event;
  h->user = user;
}

void plugin_entry_points() {
  ScopedUniverse scope;
  assets::testing::ScopedRegistry registry;
  Stage s("anim.test.plugin");
  AnimAssets anim_assets;
  u32 walk = anim_assets.add("anim.test/walk.anim", "tracks = [ " + track("a", {{0, 0}, {2, 1}}) + " ]");
  u32 run = anim_assets.add("anim.test/run.anim", "tracks = [ " + track("a", {{0, 0}, {4, 1}}) + " ]");

  // Clocks and intervals, a destroyed interval included.
  u32 clock = plugin::world_clock_create(s.w, 2.0f, true);
  u32 interval = plugin::world_interval_create(s.w, 2.0f, 1.0f);
  plugin::world_interval_set_duration(s.w, interval, 4.0f);
  s.tick(0.5);
  s.tick(0.25);
  EXPECT("a clock's previous time is its time before the last advance",
         plugin::world_clock_time(s.w, clock) == 1.5 && plugin::world_clock_prev_time(s.w, clock) == 1.0);
  EXPECT("a clock's delta is its last advance", plugin::world_clock_delta(s.w, clock) == 0.5);
  EXPECT("set_duration resets the range", plugin::world_interval_get_end(s.w, interval) == 4.0f &&
                                              plugin::world_interval_get_duration(s.w, interval) == 4.0f);
  plugin::world_interval_destroy(s.w, interval);
  plugin::world_interval_set_end(s.w, interval, 1.0f);
  EXPECT("a destroyed interval is gone: its setters do nothing, its getters answer 0",
         !interval_valid(s.w, interval) && plugin::world_interval_get_end(s.w, interval) == 0.0f &&
             plugin::world_interval_get_rate(s.w, interval) == 0.0f);

  // A listener of plain function and user pointers; a null one removes it.
  PluginHeard heard, quiet;
  u32 a = plugin::world_anim_play(s.e, walk, 0.0f, -1.0);
  u32 b = plugin::world_anim_play(s.e, walk, 0.0f, -1.0);
  plugin::world_anim_on_event(s.e, a, plugin_heard, &heard);
  plugin::world_anim_on_event(s.e, b, plugin_heard, &quiet);
  plugin::world_anim_on_event(s.e, b, nullptr, nullptr);
  u32 first[1] = {0};
  EXPECT("get_active writes up to its capacity and answers the count",
         plugin::world_anim_get_active(s.e, first, 1) == 2 && first[0] == a);
  plugin::world_anim_stop(s.e, a, false);
  plugin::world_anim_stop(s.e, b, false);
  frame::flush_tick_queue();
  EXPECT("the listener hears complete with its user pointer",
         heard.calls == 1 && heard.entity == s.e && heard.anim == a && heard.event == core::id32("complete") && heard.user == &heard);
  EXPECT("a removed listener hears nothing", quiet.calls == 0);
  {
    PluginHeard removed;
    u32 c = plugin::world_anim_play(s.e, walk, 0.0f, -1.0);
    plugin::world_anim_on_event(s.e, c, plugin_heard, &removed);
    plugin::world_anim_on_event(s.e, c, nullptr, nullptr);
    s.tick(0.1);
    frame::flush_tick_queue();
    const bool playing = plugin::world_anim_valid(s.e, c);
    plugin::world_anim_stop(s.e, c, false);
    frame::flush_tick_queue();
    EXPECT("a listener removed before a tick hears neither start nor complete", playing && removed.calls == 0);
  }
  {
    // Two plays, each heard from its start to its complete by a plugin listener of its own.
    std::string seen;
    for (int round = 0; round < 2; ++round) {
      PluginHeard h;
      const u32 p = plugin::world_anim_play(s.e, walk, 0.0f, -1.0);
      plugin::world_anim_on_event(s.e, p, plugin_heard, &h);
      s.tick(0.1);
      frame::flush_tick_queue();
      seen += std::to_string(h.calls) + (h.event == core::id32("start") && h.anim == p ? " start, " : " ?, ");
      plugin::world_anim_stop(s.e, p, false);
      frame::flush_tick_queue();
      seen += std::to_string(h.calls) + (h.event == core::id32("complete") && h.anim == p ? " complete; " : " ?; ");
    }
    EXPECT("two plays heard through the plugin table: 1 start, 2 complete; twice (saw " + seen + ")",
           seen == "1 start, 2 complete; 1 start, 2 complete; ");
  }

  // The auto-play list.
  u32 list[2] = {walk, run};
  plugin::world_anim_set_auto_play(s.e, list, 2);
  u32 got[2] = {0, 0};
  EXPECT("get_auto_play answers the list", plugin::world_anim_get_auto_play(s.e, got, 2) == 2 && got[0] == walk && got[1] == run);
  s.tick(0.1);
  u32 played[2] = {0, 0};
  EXPECT("the next tick plays the list", plugin::world_anim_get_auto_played(s.e, played, 2) == 2 &&
                                             plugin::world_anim_get_source_id(s.e, played[0]) == walk &&
                                             plugin::world_anim_get_source_id(s.e, played[1]) == run);
  plugin::world_anim_stop_auto_played(s.e);
  EXPECT("stop_auto_played stops them", !plugin::world_anim_valid(s.e, played[0]) && !plugin::world_anim_valid(s.e, played[1]) &&
                                            plugin::world_anim_get_auto_played(s.e, nullptr, 0) == 0);

  // Attaching and removing the modifier.
  Entity f = entity::create(s.w);
  plugin::world_anim_create(f);
  test_support::settle_world(s.w);
  bool attached = plugin::world_anim_has(f);
  plugin::world_anim_destroy(f);
  EXPECT("world_anim_create attaches the modifier; world_anim_destroy frees the state", attached && !plugin::world_anim_has(f));
  destroy(s.w);
  before_end();
}

}  // namespace

static void register_anim() {
  vorn::test::register_test("anim", "interval", [] { intervals(); });
  vorn::test::register_test("anim", "clock", [] { clocks(); });
  vorn::test::register_test("anim", "clock.released_world", [] { released_world_clocks(); });
  vorn::test::register_test("anim", "source", [] { sources(); });
  vorn::test::register_test("anim", "source.cache_keys", [] { source_cache_keys(); });
  vorn::test::register_test("anim", "playback", [] { playback(); });
  vorn::test::register_test("anim", "playback.refusals", [] { playback_refusals(); });
  vorn::test::register_test("anim", "playback.kinds_owning_nothing", [] { track_kinds_owning_nothing(); });
  vorn::test::register_test("anim", "tick", [] { tick_states(); });
  vorn::test::register_test("anim", "tick.events", [] { tick_events(); });
  vorn::test::register_test("anim", "modifier_track", [] { modifier_tracks(); });
  vorn::test::register_test("anim", "modifier_track.context", [] { modifier_track_named_target(); });
  vorn::test::register_test("anim", "hooks", [] { hooks_and_assets(); });
  vorn::test::register_test("anim", "asset_change", [] { asset_change(); });
  vorn::test::register_test("anim", "asset_playback", [] { asset_playback(); });
  vorn::test::register_test("anim", "material_track", [] { material_tracks(); });
  vorn::test::register_test("anim", "bind.interval", [] { interval_bindings(); });
  vorn::test::register_test("anim", "bind.anim", [] { anim_bindings(); });
  vorn::test::register_test("anim", "bind.track_settings", [] { script_track_settings(); });
  vorn::test::register_test("anim", "bind.rate", [] { script_rate_changes(); });
  vorn::test::register_test("anim", "plugin", [] { plugin_entry_points(); });
}
VORN_TEST_REGISTRAR(register_anim);

}}  // namespace VORN_UNIT

}  // namespace vorn::world::anim
