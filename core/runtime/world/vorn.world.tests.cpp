// The "world.core" suite: entity handles and their pool, names, notes, folders and asset ids,
// worlds with their ids, tags, phases, clock and colour space, resolve, the end-of-frame
// teardown and what it leaves behind. Every case runs on a universe of its own.

#include <cstring>
#include <string>
#include <vector>

#include "core/runtime/assets/vorn.assets.h"
#include "core/runtime/core/vn/memory.h"
#include "core/runtime/core/vorn.set.h"
#include "core/runtime/profiler/vorn.profiler.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/blocks/vorn.blocks.h"
#include "core/runtime/vorn.config.h"
#include "core/runtime/vorn.runtime.h"
#include "core/runtime/test/vorn.test.h"
#include "core/runtime/test/vorn.test.support.h"
#include "core/runtime/wire/vorn.wire.h"
#include "core/runtime/world/vorn.world.context.h"
#include "core/runtime/world/vorn.world.internal.h"
#include "core/runtime/world/vorn.world.tests.h"

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("world.core");

namespace {

using namespace vorn;
using namespace vorn::world;


using Universe_ = test_support::ScopedUniverse;

// Records the payloads sent on one wire channel, and how many came with a block or a row.
struct Messages {
  i32 connection = 0;
  std::vector<u64> payloads;
  u64 with_rows = 0;
  explicit Messages(const char* channel) {
    connection = wire::connect(wire::make_id(channel), [this](u64 payload, u32 block, u32 instance) {
                   payloads.push_back(payload);
                   with_rows += block || instance ? 1 : 0;
                 }).id;
  }
  ~Messages() { wire::disconnect(connection); }
  u64 count(u64 payload) const {
    u64 n = 0;
    for (u64 p : payloads) n += p == payload;
    return n;
  }
};

ID32 id(const char* text) { return strings::add(text); }

void deliver() { test_support::deliver_queued(); }
void settle(World w) { test_support::settle_world(w); }

// --- entities -------------------------------------------------------------------------------

void entity_handles() {
  Universe_ scope;
  World a = create(id("world.a"));
  World b = create(id("world.b"));
  // Slots count on from the worlds' own entities (their physics).
  settle(a);
  settle(b);
  Entity first = entity::create(b);
  const u32 slot = first & 0x1FFFFFu;
  EXPECT("the first entity after the worlds' own takes the next slot, generation 1, whatever its world",
         (first >> 21) == 1 && slot > 0);
  Entity second = entity::create(a);
  EXPECT("entity handles are unique across worlds", second == first + 1 && entity::get_world(second) == a);

  entity::destroy(first);
  EXPECT("a destroy request makes the entity invalid at once, its handle stays live",
          !entity::valid(first) && entity::valid_handle(first));
  EXPECT("resolve reports the work it found", resolve(b) && !resolve(b));
  EXPECT("after resolve the handle is released", !entity::valid_handle(first) && entity::get_world(first) == 0);
  Entity third = entity::create(b);
  EXPECT("a freed slot is not handed out again at once", third == first + 2 && !entity::valid(first));

  // Slots freed up to the threshold stay out of use; one more and the oldest returns.
  std::vector<Entity> batch;
  for (u32 i = 0; i < kEntityReuseThreshold; ++i) batch.push_back(entity::create(a));
  for (Entity e : batch) entity::destroy(e);
  settle(a);
  Entity fresh = entity::create(a);
  EXPECT("with 1,025 freed slots waiting (first, then the batch) ... ", (fresh & 0x1FFFFFu) == slot);
  EXPECT("... the oldest freed slot comes back with the next generation", fresh == ((2u << 21) | slot));
  EXPECT("the stale handle of that slot stays invalid", !entity::valid_handle(first) && entity::valid(fresh));

}

void entity_slot_threshold() {
  Universe_ scope;
  World w = create(id("world.threshold"));
  settle(w);
  std::vector<Entity> batch;
  for (u32 i = 0; i < kEntityReuseThreshold; ++i) batch.push_back(entity::create(w));
  for (Entity e : batch) entity::destroy(e);
  settle(w);
  Entity next = entity::create(w);
  EXPECT("exactly 1,024 freed slots: the next entity takes a new slot",
          (next & 0x1FFFFFu) == (batch[0] & 0x1FFFFFu) + kEntityReuseThreshold && (next >> 21) == 1);
}

void entity_destroy_requests() {
  Universe_ scope;
  World w = create(id("world.requests"));
  const u64 fresh = vn::hash::size(get_data(w)->_entities);  // the world's own entities
  Messages destroyed("vorn.world.destroyed");
  Entity e = entity::create(w);
  entity::destroy(e);
  entity::destroy(e);
  EXPECT("two requests in one frame: one pending entry", vn::hash::size(get_data(w)->_pending_destroy) == 1);
  settle(w);
  EXPECT("... and one teardown", !entity::valid_handle(e) && vn::hash::size(get_data(w)->_entities) == fresh);

  {
    test::LogCapture log(spdlog::level::warn);
    entity::destroy(e);
    EXPECT("destroying a torn-down entity warns and does nothing", log.has("destroy on `" + std::to_string(e) + "`"));
  }

  // An entity of a world that is gone is invalid, whatever the order of the calls.
  Entity kept = entity::create(w);
  destroy(w);
  EXPECT("a destroyed world's entities are invalid at once", !entity::valid(kept));
  before_end();
  EXPECT("its teardown releases them", !entity::valid(kept) && !entity::valid_handle(kept));
  EXPECT("operations on them are refused", entity::get_name(kept) == 0 && entity::get_folder(kept) == 0);

  // An entity made on a marked world's record (as instancing does) goes with the world.
  World doomed = create(id("world.doomed"));
  destroy(doomed);
  Entity late = create_entity(*get_data_live(doomed), id("late"), core::uuid_random());
  EXPECT("an entity made after its world was marked is not valid", late != 0 && !entity::valid(late));
  before_end();
  EXPECT("the world's teardown destroys it directly", !entity::valid_handle(late) && !entity::valid(late));
}

void entity_names() {
  Universe_ scope;
  World w = create(id("world.names"));
  ID32 n = id("hero");
  Entity a = entity::create_named(w, n);
  Entity b = entity::create(w);
  entity::set_name(b, n);
  EXPECT("the newest of a name is found", entity::get_named(w, n) == b && entity::get_name(b) == n);
  vn::Array<Entity> all(vn::default_allocator());
  entity::get_named_all(w, n, all);
  EXPECT("every entity of a name, newest first", all.count == 2 && all[0] == b && all[1] == a);
  EXPECT("name_string gives the text", strcmp(entity::name_string(a), "hero") == 0);
  entity::destroy(b);
  EXPECT("an entity whose destroy is requested has no name before its teardown", entity::get_name(b) == 0);
  settle(w);
  EXPECT("after the newest is torn down the older one is found", entity::get_named(w, n) == a);
  EXPECT("an invalid entity has no name", entity::get_name(b) == 0 && strcmp(entity::name_string(b), "<invalid>") == 0);

  // A name of 0 keeps the entity in the world's table, so destroy, clear and teardown reach it.
  Entity unnamed = entity::create_named(w, id("temp"));
  entity::set_name(unnamed, 0);
  EXPECT("renamed to 0: no longer found by its old name, still in the world",
          entity::get_named(w, id("temp")) == 0 && vn::hash::has(get_data(w)->_entities, unnamed));
  clear(w);
  EXPECT("clear reaches an entity renamed to 0", !entity::valid(unnamed));
  settle(w);
  EXPECT("... and resolve tears it down", !entity::valid_handle(unnamed));

  Entity again = entity::create_named(w, id("temp"));
  entity::set_name(again, 0);
  destroy(w);
  before_end();
  EXPECT("world teardown reaches an entity renamed to 0", !entity::valid_handle(again));
}

void entity_records() {
  Universe_ scope;
  World w = create(id("world.records"));
  Entity e = entity::create(w);

  entity::set_folder(e, id("props"));
  EXPECT("a folder is kept", entity::get_folder(e) == id("props"));
  entity::set_folder(e, 0);
  EXPECT("folder 0 removes the entry", entity::get_folder(e) == 0 && !vn::hash::has(get_data(w)->_folders, e));

  ID32 hot = id("hot"), cold = id("cold");
  entity::note_add(e, hot);
  entity::note_add(e, hot);
  entity::note_add(e, cold);
  vn::Array<ID32> notes(vn::default_allocator());
  entity::notes(e, notes);
  EXPECT("a note added twice is kept once; notes come newest first",
          notes.count == 2 && notes[0] == cold && notes[1] == hot);
  EXPECT("removing a note the entity lacks is false", !entity::note_remove(e, id("warm")));
  EXPECT("removing a note it carries is true once", entity::note_remove(e, hot) && !entity::note_remove(e, hot));
  EXPECT("a removed note is gone from has and from the list", !entity::note_has(e, hot) && entity::note_has(e, cold));

  std::string text = "assets/crate.prototype";
  entity::set_asset_id(e, text.c_str());
  text[0] = 'X';
  EXPECT("the world keeps its own copy of an asset id", strcmp(entity::get_asset_id(e), "assets/crate.prototype") == 0);
  entity::set_asset_id(e, "assets/barrel.prototype");
  EXPECT("a new asset id replaces the old", strcmp(entity::get_asset_id(e), "assets/barrel.prototype") == 0);
  entity::set_asset_id(e, nullptr);
  EXPECT("null removes the asset id", entity::get_asset_id(e) == nullptr);
  entity::set_context_asset_id(e, "scenes/level.scene");
  EXPECT("the context asset id is kept apart", strcmp(entity::get_context_asset_id(e), "scenes/level.scene") == 0 &&
                                                    entity::get_asset_id(e) == nullptr);

  UUID given{0x1111222233334444ull, 0x5555666677778888ull};
  Entity u = entity::create_with_uuid(w, id("given"), given);
  EXPECT("the given UUID is used unchanged", entity::get_uuid(u) == given &&
                                                  entity::uuid_key(u) == core::hash_64(&given, sizeof(given)));
  struct UuidCase {
    const char* text;
    UUID expected;
  };
  const UuidCase cases[] = {
      {"01234567-89ab-cdef-0123-456789abcdef", core::uuid_parse("01234567-89ab-cdef-0123-456789abcdef")},
      {"not a uuid", UUID{0, 0}},
  };
  UUID before = given;
  for (const UuidCase& c : cases) {
    entity::set_uuid(u, c.text);
    EXPECT("set_uuid parses the text (the zero UUID when it does not parse)",
            entity::get_uuid(u) == c.expected && entity::uuid_key(u) == core::hash_64(&c.expected, sizeof(UUID)));
    EXPECT("... the entity is found by the new UUID, no longer by the old", entity::get(c.expected) == u && entity::get(before) == 0);
    before = c.expected;
  }
  entity::destroy(u);
  settle(w);
  EXPECT("a torn-down entity has the zero UUID", entity::get_uuid(u) == (UUID{0, 0}) && entity::get_uuid(0) == (UUID{0, 0}));
  EXPECT("fresh entities get distinct version-4 UUIDs",
          !(entity::get_uuid(e) == entity::get_uuid(entity::create(w))) && ((entity::get_uuid(e).hi >> 12) & 0xF) == 4);
}

// Pools of the case's own, at their limits: one whose fresh indices are used up (its
// high-water mark moved to the last index), one whose slot is released until its generations
// run out.
void entity_pool_limits() {
  vorn::test::CountingAllocator counting;
  {
    EntityPool p(&counting);
    p.reuse_threshold = 8;
    Entity a = pool::allocate(p, UUID{1, 1});
    pool::allocate(p, UUID{2, 2});
    pool::release(p, a);
    p.high_water = pool::kIndexMask;
    Entity again = pool::allocate(p, UUID{3, 3});
    EXPECT("out of fresh indices, the one freed slot comes back below the reuse threshold, a generation up",
           again == ((2u << pool::kIndexBits) | pool::index_of(a)) && pool::live(p, again) && p.live == 2);
    test::LogCapture log(spdlog::level::err);
    EXPECT("with none freed either the pool is full: 0 and an error",
           pool::allocate(p, UUID{4, 4}) == 0 && p.live == 2 && log.has("entity pool is full"));
  }
  {
    EntityPool p(&counting);
    p.reuse_threshold = 0;
    Entity e = pool::allocate(p, UUID{1, 1});
    const u32 slot = pool::index_of(e);
    bool same_slot = true;
    for (u32 g = 2; g < pool::kGenerationLimit; ++g) {
      pool::release(p, e);
      e = pool::allocate(p, UUID{1, 1});
      same_slot = same_slot && pool::index_of(e) == slot && (e >> pool::kIndexBits) == g;
    }
    EXPECT("with no threshold a released slot comes back at once, a generation up each time, up to the last",
           same_slot && (e >> pool::kIndexBits) == pool::kGenerationLimit - 1 && pool::live(p, e));
    pool::release(p, e);
    Entity next = pool::allocate(p, UUID{1, 1});
    EXPECT("a slot past its last generation is retired: the next entity takes a new slot",
           next != 0 && pool::index_of(next) != slot && (next >> pool::kIndexBits) == 1 && pool::live(p, next) && !pool::live(p, e));
  }
}

// --- worlds ---------------------------------------------------------------------------------

void worlds_lifecycle() {
  Universe_ scope;
  vn::Array<World> listed(vn::default_allocator());
  list(listed);
  EXPECT("a new universe has no world and no default", listed.count == 0 && get_default() == 0);

  Messages created("vorn.world.created");
  Messages destroyed("vorn.world.destroyed");
  const bool tracked = wire::tracking();
  wire::set_tracking(true);
  World a = create(id("level"));
  World b = create(id("menu"));
  EXPECT("the first world becomes the default, the second does not", get_default() == a);
  {
    test::LogCapture log(spdlog::level::err);
    EXPECT("a second init while the universe lives is refused and keeps it",
           init() == nullptr && universe() == scope.u && valid(a) && log.has("init while a universe exists, ignored"));
  }
  wire::dispatch();
  EXPECT("each creation is announced once", created.count(a) == 1 && created.count(b) == 1);
  const wire::WireId* made = wire::find_id(wire::make_id("vorn.world.created"));
  EXPECT("... untagged, on the main pass, with no block or row",
         made && made->last_tag == 0 && made->last_pass == wire::WirePass::main && created.with_rows == 0);

  destroy(a);
  destroy(a);
  EXPECT("a marked world is invalid, not found by id and not listed", !valid(a) && from_id(id("level")) == 0 && !exists(id("level")));
  listed.count = 0;
  list(listed);
  EXPECT("list skips it", listed.count == 1 && listed[0] == b);
  EXPECT("the default stays the destroyed world's handle", get_default() == a);
  before_end();
  wire::dispatch();
  EXPECT("destroying twice tears the world down once", destroyed.count(a) == 1 && get_data_live(a) == nullptr);
  const wire::WireId* gone = wire::find_id(wire::make_id("vorn.world.destroyed"));
  EXPECT("... announced untagged, on the main pass, with no block or row",
         gone && gone->last_tag == 0 && gone->last_pass == wire::WirePass::main && destroyed.with_rows == 0);
  wire::set_tracking(tracked);
  EXPECT("a torn-down world has no id", get_id(a) == 0 && get_id(b) == id("menu"));
  before_end();
  wire::dispatch();
  EXPECT("a later end of frame does not tear it down again", destroyed.count(a) == 1 && valid(b));
  World c = create(id("other"));
  EXPECT("later creations do not replace a stale default", get_default() == a && c != a);
  set_default(b);
  EXPECT("set_default replaces it", get_default() == b);

  vn::Array<ID32> phases(vn::default_allocator());
  get_phases(b, phases);
  EXPECT("phases run early, tick, late",
          phases.count == 3 && phases[0] == id("early") && phases[1] == id("tick") && phases[2] == id("late"));
  EXPECT("the world's name shows its creation id and handle",
          std::string(get_data(b)->_name.items) == "world 'menu' " + std::to_string(b));
}

void worlds_ids() {
  Universe_ scope;
  ID32 level = id("level");
  World old_world = create(level);
  World new_world = create(level);
  EXPECT("a world with the same id rebinds the id", from_id(level) == new_world && exists(level));
  EXPECT("the older world keeps its id", get_id(old_world) == level);
  destroy(old_world);
  before_end();
  EXPECT("tearing the older world down leaves the new binding", from_id(level) == new_world);

  // Destroyed and recreated in one frame: the new world is found at once and keeps it.
  destroy(new_world);
  World third = create(level);
  EXPECT("recreated in the same frame: found at once", from_id(level) == third);
  before_end();
  EXPECT("... and after the old one's teardown", from_id(level) == third && valid(third));

  ID32 renamed = id("renamed");
  set_id(third, renamed);
  EXPECT("set_id: both ids find the world, get_id gives the new one",
          from_id(level) == third && from_id(renamed) == third && get_id(third) == renamed);
  EXPECT("the name keeps the creation id", std::string(get_data(third)->_name.items).find("'level'") != std::string::npos);
  EXPECT("an id that names no world", from_id(id("nothing")) == 0 && !exists(id("nothing")));
}

void worlds_tags() {
  Universe_ scope;
  World w = create(id("tagged"));
  World other = create(id("plain"));
  ID32 edit = id("edit");
  EXPECT("a world without tags has none", !tag_has(w, edit));
  tag_add(w, edit);
  tag_add(w, edit);
  tag_add(w, id("debug"));
  EXPECT("tags are de-duplicated", scope.u->_world_tags.live == 2 && tag_has(w, edit) && !tag_has(other, edit));
  EXPECT("remove answers true once, then false", tag_remove(w, edit) && !tag_remove(w, edit) && !tag_has(w, edit));
  destroy(w);
  before_end();
  EXPECT("teardown removes the world's tags", scope.u->_world_tags.live == 0);
}

// Operations handed a world that is not valid answer neutrally and never abort.
void worlds_invalid_handles() {
  Universe_ scope;
  World live = create(id("live"));
  World gone = create(id("gone"));
  destroy(gone);
  before_end();
  World marked = create(id("marked"));
  destroy(marked);
  const World cases[] = {0, gone, marked, 0xFFFFFFFFu, (live & 0x1FFFFFu) | (7u << 21)};
  for (World w : cases) {
    vn::Array<ID32> out(vn::default_allocator());
    get_phases(w, out);
    set_time(w, 5.0);
    set_rate(w, 2.0);
    set_color_space(w, kColorLinear);
    clear(w);
    destroy(w);
    tag_add(w, id("t"));
    EXPECT("an invalid world: not valid, no clock, no colour space, no phases, no entities",
            !valid(w) && get_time(w) == 0.0 && get_rate(w) == 0.0 && get_delta(w) == 0.0 && advance_clock(w, 1.0) == 0.0 &&
                get_color_space(w) == 0 && get_color_space_resolved(w) == 0 && out.count == 0 && entity::create(w) == 0 &&
                entity::get_named(w, id("x")) == 0 && !resolve(w));
    EXPECT("... and no id, but for the marked world, whose id stays until its teardown",
           get_id(w) == (w == marked ? id("marked") : 0));
  }
  EXPECT("the live world was left alone", valid(live) && get_time(live) == 0.0);
  EXPECT("a tag sticks only to the marked world, which teardown still reaches; a stale handle gets none",
          scope.u->_world_tags.live == 1 && tag_has(marked, id("t")));
  before_end();
}

// --- clock and colour space -----------------------------------------------------------------

void world_clock() {
  Universe_ scope;
  World w = create(id("clock"));
  EXPECT("a new world: time 0, rate 1, delta 0", get_time(w) == 0.0 && get_rate(w) == 1.0 && get_delta(w) == 0.0);
  set_time(w, -3.5);
  set_rate(w, 0.0);
  EXPECT("time and rate are stored as given", get_time(w) == -3.5 && get_rate(w) == 0.0);
  set_time(w, 0.0);
  set_rate(w, 0.5);
  EXPECT("rate 0.5, dt 0.02: delta 0.01", advance_clock(w, 0.02) == 0.01 && get_delta(w) == 0.01 && get_time(w) == 0.01);

  // The time moves by exactly the stored delta, rounded step by step, never fused: in each of
  // these runs from 0 a fused step would round differently at least once.
  const double steps[][2] = {{0.1, 1.1}, {1.0 / 60.0, 0.7}, {0.02, 1.0 / 3.0}};
  for (const auto& s : steps) {
    set_time(w, 0.0);
    set_rate(w, s[1]);
    volatile double expected = 0.0;
    bool same = true;
    for (int i = 0; i < 100; ++i) {
      volatile double delta = s[0] * s[1];
      expected = expected + delta;
      advance_clock(w, s[0]);
      same = same && get_time(w) == expected && get_delta(w) == delta;
    }
    EXPECT("a hundred steps: time is the running sum of the rounded deltas", same);
  }
}


void world_color_space() {
  Universe_ scope;
  test_support::ProjectConfig project;
  if (!project.ready()) {
    VORN_SKIP("world.core", "colour space", "the project config type could not be defined");
    return;
  }
  project.set(kColorLinear);
  deliver();
  World w = create(id("colours"));
  EXPECT("a new world requests inherit and follows the project", get_color_space(w) == kColorInherit &&
                                                                      get_color_space_resolved(w) == kColorLinear);

  Messages sent("vorn.world.color_space");
  deliver();
  sent.payloads.clear();
  const bool tracked = wire::tracking();
  wire::set_tracking(true);
  struct Case {
    ID32 requested;
    ID32 resolved;
  };
  const Case cases[] = {
      {kColorSrgb, kColorSrgb},
      {kColorLinear, kColorLinear},
      {id("display-p3"), id("display-p3")},
      {kColorInherit, kColorLinear},
  };
  for (const Case& c : cases) {
    set_color_space(w, c.requested);
    deliver();
    EXPECT("set_color_space stores the request, resolves it and sends one message naming the world, with no block or row",
            get_color_space(w) == c.requested && get_color_space_resolved(w) == c.resolved && sent.payloads.size() == 1 &&
                sent.payloads[0] == w && sent.with_rows == 0);
    sent.payloads.clear();
  }
  const wire::WireId* space = wire::find_id(color_space_channel());
  EXPECT("... untagged, on the main pass", space && space->last_tag == 0 && space->last_pass == wire::WirePass::main);
  wire::set_tracking(tracked);

  // A change of the project configuration re-resolves every inheriting world, with no call on it.
  World fixed = create(id("fixed"));
  set_color_space(fixed, kColorLinear);
  deliver();
  sent.payloads.clear();
  project.set(kColorSrgb);
  EXPECT("until the change is delivered the world keeps the old space", get_color_space_resolved(w) == kColorLinear);
  deliver();
  EXPECT("a change of vorn.project re-resolves inheriting worlds only",
          get_color_space_resolved(w) == kColorSrgb && get_color_space_resolved(fixed) == kColorLinear);
  EXPECT("... and sends one message for all worlds", sent.payloads.size() == 1 && sent.payloads[0] == 0);
  sent.payloads.clear();

  // Universes set aside (two here) keep their listeners connected: only the current one's acts.
  {
    Universe_ aside;
    Universe_ current;
    World inner = create(id("colours.inner"));
    deliver();
    sent.payloads.clear();
    project.set(kColorLinear);
    deliver();
    EXPECT("with universes set aside a project change re-resolves the current one's worlds, one message",
           get_color_space_resolved(inner) == kColorLinear && sent.payloads.size() == 1 && sent.payloads[0] == 0);
    sent.payloads.clear();
  }
  project.set(kColorSrgb);
  deliver();
  sent.payloads.clear();

  blocks::BlockStruct event = 0;
  blocks::BlockInstance row = 0;
  if (config::define_event_type()) {
    event = blocks::create(strings::add("vorn: config/event.block"));
    row = event ? blocks::add(event) : 0;
  }
  i32 f_config = event ? blocks::get_field_index(event, core::id32("config_id")) : -1;
  if (f_config < 0) {
    VORN_SKIP("world.core", "project change", "the config event type is not defined");
  } else {
    blocks::field_set<u32>(event, row, f_config, -1, strings::add("vorn: world/test.other"));
    wire::send(wire::make_id("vorn.config.change"), 0, event, row);
    deliver();
    EXPECT("a change of another config changes nothing and sends nothing",
            sent.payloads.empty() && get_color_space_resolved(w) == kColorSrgb);
  }
  if (event) blocks::destroy(event);
}

// A resolve's profiler zones close in the order they opened: one that creates, detaches and
// tears down entities leaves the lane at the depth it found, every zone of it inside
// "world.resolve", and ends nothing it did not begin.
void resolve_zones() {
  Universe_ scope;
  if (!profiler::initialized()) profiler::init_capture();
  const char definition[] = "block = {\n  fields = [\n    { name = \"n\" type = \"number\" default = 0 tags = [] }\n  ]\n}";
  const ID32 type = id("vorn: world/test/zones.modifier");
  if (!blocks::has_block(type)) blocks::define(type, definition, sizeof(definition) - 1);
  World w = create(id("zones"));
  Entity doomed = entity::create(w);
  modifier_create(type, doomed);
  deliver();
  settle(w);
  entity::create(w);
  entity::destroy(doomed);
  profiler::lock_capture();
  profiler::Lane* lane = profiler::lane_at(0);
  profiler::unlock_capture();
  const bool was_paused = profiler::paused();
  profiler::set_paused(false);
  profiler::push("test.world.zones");
  const u16 depth = lane->depth;
  const u32 first = lane->span_count.load();
  // This lane's own counts: another thread's pops (counted for the whole process) may fall in
  // while the resolve runs.
  const u64 begins = lane->begins.load(), ends = lane->ends.load();
  const bool worked = resolve(w);
  const u16 after = lane->depth;
  const u32 last = lane->span_count.load();
  const bool matched = lane->ends.load() - ends == lane->begins.load() - begins;
  profiler::pop();
  profiler::set_paused(was_paused);
  std::string top;
  bool inside = last > first + 1, closed = true;
  for (u32 i = first; i < last; ++i) {
    const profiler::Span* s = profiler::lane_span(lane, i);
    closed = closed && profiler::span_end(*s) >= s->start;
    if (i == first) {
      const char* name = profiler::name_at(s->name);
      top = name ? name : "";
      inside = inside && s->depth == depth;
    } else {
      inside = inside && s->depth > depth;
    }
  }
  EXPECT("the resolve did its work in one zone, world.resolve, the others inside it",
         worked && !entity::valid_handle(doomed) && top == "world.resolve" && inside);
  EXPECT("... every zone closed, the lane back at its depth, nothing ended that was not begun",
         closed && after == depth && matched);
  destroy(w);
  before_end();
}

// --- teardown -------------------------------------------------------------------------------

// Fills a world with every kind of per-entity record.
void populate(World w, u32 count, std::vector<Entity>& out) {
  for (u32 i = 0; i < count; ++i) {
    Entity e = entity::create_named(w, i % 3 ? id("crate") : 0);
    entity::note_add(e, id("loot"));
    entity::note_add(e, id(i % 2 ? "odd" : "even"));
    entity::set_folder(e, id("props"));
    entity::set_asset_id(e, "assets/crate.prototype");
    entity::set_context_asset_id(e, "scenes/level.scene");
    if (i % 5 == 0) entity::set_name(e, 0);
    out.push_back(e);
  }
}

void teardown_leaves_nothing() {
  Universe_ scope;
  World w = create(id("busy"));
  tag_add(w, id("edit"));
  std::vector<Entity> entities;
  populate(w, 300, entities);
  for (u32 i = 0; i < 300; i += 7) entity::destroy(entities[i]);
  // Listeners of each kind, one of each disconnected before the teardown and one left to it.
  for (int kept = 0; kept < 2; ++kept) {
    const u32 on_entities = entity_on_event(w, [](World, const vn::Array<EntityEventInfo>&) {});
    const u32 on_world = on_event(w, [](World, const WorldEventInfo&, f64) {});
    const u32 on_systems = on_register_system(w, [](World, ID32, ID32) {});
    if (kept) continue;
    EXPECT("each kind of listener disconnects once",
           entity_off_event(w, on_entities) && off_event(w, on_world) && off_register_system(w, on_systems) &&
               !entity_off_event(w, on_entities) && !off_event(w, on_world) && !off_register_system(w, on_systems));
  }
  EXPECT("the world's own allocator holds the per-entity records", get_data(w)->_allocator->total_allocated() > 0);
  destroy(w);
  before_end();
  EXPECT("teardown leaves no leak in the world allocator", last_teardown_leak_bytes() == 0);
  bool all_gone = true;
  for (Entity e : entities) all_gone = all_gone && !entity::valid_handle(e);
  EXPECT("every entity is torn down, none skipped by the walk", all_gone);
  EXPECT("the universe forgets them: world map, notes, UUIDs",
          scope.u->_entity_pool.live == 0 && scope.u->_entity_notes.live == 0 &&
              vn::hash::size(scope.u->_entity_pool.key_entities) == 0);
}

void teardown_no_growth() {
  Universe_ scope;
  World w = create(id("churn"));
  const u64 fresh = vn::hash::size(get_data(w)->_entities), fresh_named = get_data(w)->_named.live;
  vn::Allocator* world_alloc = get_data(w)->_allocator;
  u64 world_bytes[3] = {}, module_bytes[3] = {};
  for (int round = 0; round < 3; ++round) {
    std::vector<Entity> entities;
    populate(w, 2000, entities);
    for (Entity e : entities) entity::destroy(e);
    settle(w);
    world_bytes[round] = world_alloc->total_allocated();
    module_bytes[round] = get_allocator()->total_allocated();
  }
  EXPECT("the world's maps do not grow with every entity ever created", world_bytes[2] == world_bytes[1]);
  EXPECT("nor do the universe's", module_bytes[2] == module_bytes[1]);
  EXPECT("the world is empty again",
         vn::hash::size(get_data(w)->_entities) == fresh && get_data(w)->_named.live == fresh_named);
}

void clear_keeps_system_entities() {
  Universe_ scope;
  World w = create(id("cleared"));
  settle(w);
  // The world's own entities that clear spares (its physics entity).
  u64 fresh = 0;
  for (const auto& entry : get_data(w)->_entities) fresh += entity::note_has((Entity)entry.key, kKeepNote) ? 1 : 0;
  Entity keep = entity::create(w);
  entity::note_add(keep, kKeepNote);
  std::vector<Entity> others;
  populate(w, 50, others);
  clear(w);
  EXPECT("clear queues every entity but those with the keep note", entity::valid(keep) && !entity::valid(others[0]));
  settle(w);
  bool gone = true;
  for (Entity e : others) gone = gone && !entity::valid_handle(e);
  EXPECT("resolve tears the others down; the world stays", gone && entity::valid(keep) && valid(w));
  EXPECT("the world table holds the kept entity only", vn::hash::size(get_data(w)->_entities) == fresh + 1);
}

void shutdown_with_worlds() {
  Universe_ scope;
  World live = create(id("left.live"));
  World marked = create(id("left.marked"));
  Entity e = entity::create(live);
  const UUID entity_uuid = entity::get_uuid(e);
  entity::create(marked);
  destroy(marked);
  Messages destroyed("vorn.world.destroyed");
  // Asset reloads reach the effects system while the module runs, and nothing once it is shut down.
  auto reload_listeners = [] {
    wire::WireHandlerInfo found[8];
    return wire::handlers_of(wire::make_id("vorn.assets.reloaded"), found, 8);
  };
  const i32 listening = reload_listeners();
  shutdown(scope.u);
  wire::dispatch();
  EXPECT("shutdown tears down live and marked worlds", destroyed.count(live) == 1 && destroyed.count(marked) == 1);
  EXPECT("shutdown disconnects the reload listener init connected", listening == 1 && reload_listeners() == 0);
  {
    test::LogCapture log(spdlog::level::err);
    EXPECT("without a universe every operation is neutral",
           universe() == nullptr && get_allocator() == nullptr && !valid(live) && !entity::valid(e) && create(id("x")) == 0);
    EXPECT("... and a create says why it was ignored", log.has("create before init, ignored"));
  }
  set_default(live);
  modifier_create(id("vorn: world/test/left.modifier"), e);
  const u32 created = modifier_take_created();
  EXPECT("... and finds nothing: no world by id, no id, no default, no tag, no entity by UUID, no created modifier",
          from_id(id("left.live")) == 0 && !exists(id("left.live")) && get_id(live) == 0 && get_default() == 0 &&
              !tag_has(live, id("t")) && !tag_remove(live, id("t")) && entity::get(entity_uuid) == 0 &&
              set::count(set::at(created, 0)) == 0 && set::count(set::at(created, 1)) == 0);
  set::destroy(set::at(created, 0));
  set::destroy(set::at(created, 1));
  set::destroy(created);
  before_end();
}

void identity_loaders() {
  Universe_ scope;
  if (!assets::initialized()) {
    VORN_SKIP("world.core", "identity loaders", "the asset module is not running");
    return;
  }
  for (const char* name : {"vorn: type/tiles.visual.asset", "vorn: type/tiles.asset"}) {
    ID32 type = strings::add(name);
    EXPECT("init registers a loader for tile sets and tile visuals", assets::has_loader(type));
    ID32 grass = id("vorn: world/test/grass.tiles"), stone = id("vorn: world/test/stone.tiles");
    vn::Array<ID32> listed(vn::default_allocator());
    vn::array::push(listed, grass);
    vn::array::push(listed, stone);
    load_identity(type, listed);
    EXPECT("a tile asset's runtime handle is its own id",
            assets::get_handle(type, grass) == grass && assets::get_handle(type, stone) == stone);
    assets::set_handle(type, grass, 0);
    assets::set_handle(type, stone, 0);
  }
}

// Handles made by hand: slot index in the low bits, generation above.
void entity_maps() {
  auto handle = [](u32 index, u32 generation) { return (Entity)(index | (generation << pool::kIndexBits)); };
  vorn::test::CountingAllocator counting;
  {
    EntityMap map(&counting);
    const Entity a = handle(3, 1), a_next = handle(3, 2), b = handle(4, 1), far = handle(100000, 1);
    EXPECT("an empty map finds nothing", map.get(a) == 0 && map.size() == 0 && !map.remove(a));
    EXPECT("entity 0 takes no entry", !map.set(0, 7) && map.size() == 0);
    EXPECT("a set entry is found", map.set(a, 11) && map.set(b, 12) && map.get(a) == 11 && map.get(b) == 12);
    EXPECT("another generation of the slot finds nothing and removes nothing",
           map.get(a_next) == 0 && !map.remove(a_next) && map.get(a) == 11 && map.size() == 2);
    EXPECT("setting an entry again replaces its value", map.set(a, 13) && map.get(a) == 13 && map.size() == 2);
    EXPECT("a newer generation takes the slot over",
           map.set(a_next, 14) && map.get(a_next) == 14 && map.get(a) == 0 && map.size() == 2);
    EXPECT("a slot far away is found", map.set(far, 15) && map.get(far) == 15 && map.size() == 3);
    std::vector<std::pair<Entity, u32>> seen;
    map.each([&](Entity e, u32 v) { seen.push_back({e, v}); });
    const std::vector<std::pair<Entity, u32>> listed = {{a_next, 14}, {b, 12}, {far, 15}};
    EXPECT("each lists every entry in slot order", seen == listed);
    EXPECT("value 0 removes", map.set(b, 0) && map.get(b) == 0 && map.size() == 2);
    EXPECT("remove drops one entry", map.remove(far) && map.get(far) == 0 && map.size() == 1 && !map.remove(far));
    const u32 freed = counting.dealloc_count;
    map.clear();
    EXPECT("clear drops everything and frees both pages",
           map.size() == 0 && map.get(a_next) == 0 && counting.dealloc_count >= freed + 2);
    EXPECT("the map takes entries again after clear", map.set(b, 5) && map.get(b) == 5 && map.size() == 1);
  }
  EXPECT("the map frees what it made", counting.alloc_count == counting.dealloc_count);
}

// Entities whose UUIDs share one half, in either half, and whose other halves differ in the
// low bits or in the top byte alone: each is found by its own UUID.
void uuid_halves() {
  Universe_ scope;
  World w = create(id("world.uuid halves"));
  const std::vector<UUID> kin = vorn::test::uuids_one_half_apart(UUID{0x0123456789abcdefull, 0x1122334455667788ull});
  std::vector<Entity> made;
  for (const UUID& u : kin) made.push_back(entity::create_with_uuid(w, id("kin"), u));
  u32 found = 0;
  for (u64 i = 0; i < made.size(); ++i) found += made[i] && entity::get(kin[i]) == made[i] ? 1 : 0;
  EXPECT("five UUIDs a bit or a byte apart in one half each find their own entity", found == 5);
  destroy(w);
}

}  // namespace

static void register_world_core() {
  vorn::test::register_test("world.core", "entity handles and slot reuse", entity_handles);
  vorn::test::register_test("world.core", "freed slots up to the threshold", entity_slot_threshold);
  vorn::test::register_test("world.core", "destroy requests", entity_destroy_requests);
  vorn::test::register_test("world.core", "entity pool limits", entity_pool_limits);
  vorn::test::register_test("world.core", "names", entity_names);
  vorn::test::register_test("world.core", "folders, notes, asset ids and UUIDs", entity_records);
  vorn::test::register_test("world.core", "world lifecycle", worlds_lifecycle);
  vorn::test::register_test("world.core", "world ids", worlds_ids);
  vorn::test::register_test("world.core", "world tags", worlds_tags);
  vorn::test::register_test("world.core", "invalid world handles", worlds_invalid_handles);
  vorn::test::register_test("world.core", "clock", world_clock);
  vorn::test::register_test("world.core", "colour space", world_color_space);
  vorn::test::register_test("world.core", "resolve zones", resolve_zones);
  vorn::test::register_test("world.core", "teardown leaves nothing", teardown_leaves_nothing);
  vorn::test::register_test("world.core", "no growth per entity", teardown_no_growth);
  vorn::test::register_test("world.core", "clear keeps system entities", clear_keeps_system_entities);
  vorn::test::register_test("world.core", "shutdown with worlds", shutdown_with_worlds);
  vorn::test::register_test("world.core", "tile identity loaders", identity_loaders);
  vorn::test::register_test("world.core", "entity maps", entity_maps);
  vorn::test::register_test("world.core", "UUIDs one half apart", uuid_halves);
}
VORN_TEST_REGISTRAR(register_world_core);

}}  // namespace VORN_UNIT

