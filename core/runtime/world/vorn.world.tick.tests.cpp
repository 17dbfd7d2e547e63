// Cases of the "world" suite for the world tick: clock, rate and the order of tick events,
// scheduled work, tick requests, and the cut-off of hook feedback loops in resolve. Every
// case runs on a universe of its own.

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/runtime/core/vorn.marks.h"
#include "core/runtime/test/vorn.test.h"
#include "core/runtime/test/vorn.test.support.h"
#include "core/runtime/world/vorn.anim.h"
#include "core/runtime/world/vorn.anim.tests.h"
#include "core/runtime/world/vorn.world.tests.h"
#include "core/runtime/world/vorn.world.tick.h"
#include "core/runtime/world/vorn.world.transform.h"

namespace vorn::world::tick_test {
namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("world.tick");


using test_support::ScopedUniverse;

const char kNumberBlock[] = "block = {\n  fields = [\n    { name = \"n\" type = \"number\" default = 0 tags = [] }\n  ]\n}";

ID32 id(const char* text) { return strings::add(text); }

void define_number_type(ID32 type) { blocks::define(type, kNumberBlock, strlen(kNumberBlock)); }

void bump_rows(blocks::BlockStruct data, const EventSets& sets) {
  i32 field = blocks::get_field_index(data, strings::add("n"));
  for (u32 i = 0; i < sets.count(); ++i) {
    blocks::BlockInstance row = (blocks::BlockInstance)sets.item((i32)i).instance;
    blocks::BlockFieldValue v;
    v.type = blocks::BlockFieldType::number;
    v.as.float64 = blocks::field_value(data, row, field).as.float64 + 1.0;
    blocks::field_set_value(data, row, field, -1, v);
  }
}

// --- one tick -------------------------------------------------------------------------------

void tick_order() {
  ScopedUniverse scope;
  ID32 a = id("vorn: world/test/tick_a.modifier"), b = id("vorn: world/test/tick_b.modifier");
  define_number_type(a);
  define_number_type(b);
  std::string trace;
  std::vector<double> deltas;
  modifier::on_tick(a, [&](World, blocks::BlockStruct, const EventSets&, double dt) { trace += "A", deltas.push_back(dt); });
  modifier::on_tick(b, [&](World, blocks::BlockStruct, const EventSets&, double dt) { trace += "B", deltas.push_back(dt); });
  World w = create(id("world.tick.test.order"));
  // The world's own set-up (its physics) is done first and its types left out of the traces.
  test_support::settle_world(w);
  entity_on_event(w, [&](World, const vn::Array<EntityEventInfo>& events) {
    for (const EntityEventInfo& ev : events)
      if (ev.kind == kEntityCreate) trace += "c";
  });
  on_event(w, [&](World, const WorldEventInfo& ev, f64 dt) {
    if (ev.kind == kWorldModifierTick && ev.modifier != a && ev.modifier != b) return;
    if (ev.kind == kWorldTick) trace += "t";
    if (ev.kind == kWorldModifierTick) trace += ev.modifier == a ? "a" : "b";
    deltas.push_back(dt);
  });
  Entity e = entity::create(w);
  modifier_create(a, e);
  modifier_create(b, e);
  vn::Array<ID32> sorted(vn::default_allocator());
  get_sorted_modifiers(w, sorted);
  vn::Array<ID32> ours(vn::default_allocator());
  for (ID32 t : sorted)
    if (t == a || t == b) vn::array::push(ours, t);
  EXPECT("both types are in the world's order, a first", ours.count == 2 && ours.items[0] == a && ours.items[1] == b);

  set_rate(w, 0.5);
  do_tick(w, 0.02);
  EXPECT("pending creations are resolved and announced before the tick event; type ticks follow in type order",
          trace == "ctAaBb");
  EXPECT("rate 0.5 and dt 0.02 give a delta of 0.01 and move the clock by it", get_delta(w) == 0.02 * 0.5 && get_time(w) == 0.02 * 0.5);
  bool all = deltas.size() == 5;
  for (double d : deltas) all = all && d == 0.01;
  EXPECT("listeners and tick hooks all receive 0.01", all);
  EXPECT("tick_systems runs with the latest delta and does not move the clock", tick_systems(w) == 0.01 && get_time(w) == 0.01);

  trace.clear();
  do_tick(w, -0.5);
  EXPECT("a negative dt is used as given", get_delta(w) == -0.25 && get_time(w) == 0.01 - 0.25 && trace == "tAaBb");

  destroy(w);
  before_end();
  trace.clear();
  do_tick(w, 1.0);
  EXPECT("a world that is gone does not tick", trace.empty() && tick_systems(w) == 0.0);
}

// --- scheduled work -------------------------------------------------------------------------

struct ScheduleRun {
  std::vector<double> runs;  // world time at each run
  int removed = 0;
  double removed_at = -1.0;  // world time of the removal
};

void scheduled_work() {
  ScopedUniverse scope;
  World w = create(id("world.tick.test.schedule"));
  auto tick = [w](f64 dt) {
    do_tick(w, dt);
    frame::flush_tick_queue();
  };

  // Repeated runs at 0.25 s steps, with the removal at the next processing after the last.
  {
    struct Case {
      const char* name;
      f64 delay;
      i32 repeat;
      std::vector<double> want;
    };
    const Case cases[] = {
        {"delay 1, repeat 3 runs at 1, 2 and 3", 1.0, 3, {1.0, 2.0, 3.0}},
        {"delay 0.5, repeat 1 runs once at 0.5", 0.5, 1, {0.5}},
        {"delay 0.3 runs one delay after each run's world time (0.5, then 1.0)", 0.3, 2, {0.5, 1.0}},
    };
    for (const Case& c : cases) {
      set_time(w, 0.0);
      ScheduleRun r;
      u32 h = schedule(
          w, c.delay, c.repeat, [&r, w]() { r.runs.push_back(get_time(w)); },
          [&r, w](void* u) { r.removed += u == &r, r.removed_at = get_time(w); }, &r);
      for (int i = 0; i < 16; ++i) tick(0.25);
      EXPECT(c.name, r.runs == c.want);
      EXPECT("on_remove runs once with the user pointer, at the processing after the last run",
              r.removed == 1 && r.removed_at == c.want.back() + 0.25);
      EXPECT("the finished item is gone", !unschedule(w, h));
    }
  }
  set_time(w, 0.0);

  // Repeat 0 runs until unscheduled; on_remove once; the second unschedule is false.
  {
    ScheduleRun r;
    u32 h = schedule(w, 0.25, 0, [&r]() { r.runs.push_back(0); }, [&r](void*) { r.removed += 1; });
    for (int i = 0; i < 6; ++i) tick(0.25);
    EXPECT("repeat 0 runs on every due tick", r.runs.size() == 6);
    EXPECT("unschedule removes it once, calling on_remove", unschedule(w, h) && r.removed == 1);
    EXPECT("a second unschedule is false and calls nothing", !unschedule(w, h) && r.removed == 1);
    tick(0.25);
    EXPECT("an unscheduled item does not run", r.runs.size() == 6);
  }

  // A callback that unschedules its own item.
  {
    ScheduleRun r;
    u32 h = 0;
    h = schedule(w, 0.25, 3, [&]() { r.runs.push_back(0), unschedule(w, h); }, [&r](void*) { r.removed += 1; });
    for (int i = 0; i < 4; ++i) tick(0.25);
    EXPECT("a callback that unschedules its item runs once and removes it once", r.runs.size() == 1 && r.removed == 1 && !unschedule(w, h));
  }

  // A due item queued twice (two ticks before the queue drains) runs once for that due time.
  {
    ScheduleRun r;
    u32 h = schedule(w, 1.0, 0, [&r, w]() { r.runs.push_back(get_time(w)); }, {});
    do_tick(w, 1.0);
    do_tick(w, 0.0);
    do_tick(w, 0.0);
    frame::flush_tick_queue();
    EXPECT("an item queued three times for one due time runs once", r.runs.size() == 1);
    do_tick(w, 1.0);
    frame::flush_tick_queue();
    EXPECT("and again at its next due time", r.runs.size() == 2);
    unschedule(w, h);
  }
  {
    ScheduleRun r;
    schedule(w, 0.5, 2, [&r]() { r.runs.push_back(0); }, {});
    for (int i = 0; i < 4; ++i) do_tick(w, 0.5);
    frame::flush_tick_queue();
    for (int i = 0; i < 4; ++i) tick(0.5);
    EXPECT("however often it was queued, an item never runs more than its repeat count", r.runs.size() == 2);
  }

  {
    // With no delay the run leaves the item due: a second queued run is stopped by the count.
    ScheduleRun r;
    schedule(w, 0.0, 1, [&r]() { r.runs.push_back(0); }, {});
    do_tick(w, 0.25);
    do_tick(w, 0.25);
    frame::flush_tick_queue();
    tick(0.25);
    EXPECT("an item without delay queued twice runs its one time only", r.runs.size() == 1);
  }

  // Teardown frees what is left without on_remove.
  {
    ScheduleRun r;
    schedule(w, 5.0, 0, [&r]() { r.runs.push_back(0); }, [&r](void*) { r.removed += 1; });
    destroy(w);
    before_end();
    frame::flush_tick_queue();
    EXPECT("world teardown frees its items without on_remove", r.removed == 0 && r.runs.empty());
    EXPECT("a dead world schedules nothing", schedule(w, 1.0, 1, []() {}, {}) == 0 && !unschedule(w, 1));
  }
}

// --- tick requests --------------------------------------------------------------------------

void tick_requests() {
  ScopedUniverse scope;
  World w = create(id("world.tick.test.request"));
  struct Case {
    const char* when;
    u8 list;  // the list that grows, 255: none
  };
  const Case cases[] = {{"on", frame::kTickOn}, {"before", frame::kTickBefore}, {"after", frame::kTickAfter}, {"sideways", 255}};
  for (const Case& c : cases) {
    set_time(w, 0.0);
    std::vector<u32> before[3];
    for (u8 k = 0; k < 3; ++k) {
      const vn::Array<u32>& list = *frame::section_list(frame::kSectionSim, k);
      before[k].assign(list.items, list.items + list.count);
    }
    request_tick(w, core::id32(c.when), frame::kSectionSim, 2);
    // Only the request's own handle is run, not the other work of the section.
    vn::Array<u32> added(vn::default_allocator());
    bool grew = true;
    for (u8 k = 0; k < 3; ++k) {
      const vn::Array<u32>& list = *frame::section_list(frame::kSectionSim, k);
      u32 fresh = 0;
      for (u32 h : list)
        if (std::find(before[k].begin(), before[k].end(), h) == before[k].end()) ++fresh, vn::array::push(added, h);
      grew = grew && fresh == (k == c.list ? 1u : 0u);
    }
    EXPECT((std::string("request_tick with when \"") + c.when + "\" adds to the matching list only").c_str(), grew);
    if (c.list == 255) continue;
    frame::run_tick_list(0.02, added);
    frame::run_tick_list(0.02, added);
    EXPECT((std::string("a request (") + c.when + ") ticks the world once with the section's dt").c_str(),
            get_time(w) == 0.02 && get_delta(w) == 0.02 && added.count > 0 && !frame::tick_valid(added.items[0]));
  }
  World gone = create(id("world.tick.test.request.gone"));
  const vn::Array<u32>& on_list = *frame::section_list(frame::kSectionSim, frame::kTickOn);
  std::vector<u32> before(on_list.items, on_list.items + on_list.count);
  request_tick(gone, core::id32("on"), frame::kSectionSim, 0);
  vn::Array<u32> added(vn::default_allocator());
  for (u32 h : on_list)
    if (std::find(before.begin(), before.end(), h) == before.end()) vn::array::push(added, h);
  destroy(gone);
  before_end();
  frame::run_tick_list(0.02, added);
  EXPECT("a request for a world destroyed meanwhile does nothing and is used up",
          added.count == 1 && !valid(gone) && !frame::tick_valid(added.items[0]));
  destroy(w);
  before_end();
}

// --- feedback loops -------------------------------------------------------------------------

void feedback_loops() {
  ScopedUniverse scope;
  ID32 loop = id("vorn: world/test/loop.modifier");
  define_number_type(loop);
  u32 changed_calls = 0;
  bool looping = true;
  modifier::on_changed(loop, [&](World, blocks::BlockStruct data, const EventSets& s) {
    ++changed_calls;
    if (looping) bump_rows(data, s);
  });
  World w = create(id("world.tick.test.loop"));
  Entity e = entity::create(w);
  modifier_create(loop, e);
  test_support::settle_world(w);
  frame::flush_tick_queue();
  test_support::settle_world(w);

  // A changed hook that changes its own row every time.
  blocks::BlockStruct data = modifier::get_blocks(w, loop).data;
  {
    blocks::BlockInstance row = blocks::get_instance(data, e);
    blocks::BlockFieldValue v;
    v.type = blocks::BlockFieldType::number;
    v.as.float64 = 1.0;
    blocks::field_set_value(data, row, blocks::get_field_index(data, strings::add("n")), -1, v);
  }
  frame::flush_tick_queue();
  {
    test::LogCapture log(spdlog::level::err);
    do_tick(w, 0.1);
    EXPECT("a hook loop is cut off after the round limit, naming the type",
            log.has("hit max `10000` rounds and bailed") && log.has("`vorn: world/test/loop.modifier`") && changed_calls == kResolveLimit);
  }
  EXPECT("the tick goes on after the cut-off", get_time(w) == 0.1);
  looping = false;
  frame::flush_tick_queue();
  test_support::settle_world(w);

  // A create listener that creates another entity on every create event never lets a pass
  // come back empty.
  u32 listener = entity_on_event(w, [&](World world, const vn::Array<EntityEventInfo>& events) {
    for (const EntityEventInfo& ev : events)
      if (ev.kind == kEntityCreate) entity::create(world);
  });
  entity::create(w);
  {
    test::LogCapture log(spdlog::level::err);
    EXPECT("resolve_all reports the cut-off", !resolve_all(*get_data(w)));
    EXPECT("the pass limit logs its error", log.has("hit max `10000` passes and bailed"));
  }
  entity_off_event(w, listener);
  EXPECT("with the loop gone the world settles", resolve_all(*get_data(w)) && !resolve(w));

  // A chain of creates one pass long each: resolve_all takes kResolveLimit passes at most, the
  // last of them the one that finds nothing.
  struct Chain {
    u32 extra;  // creates the listener makes after the first
    bool settles;
  };
  for (const Chain& c : {Chain{kResolveLimit - 2, true}, Chain{kResolveLimit - 1, false}}) {
    u32 left = c.extra, created = 0;
    u32 chain = entity_on_event(w, [&](World world, const vn::Array<EntityEventInfo>& events) {
      for (const EntityEventInfo& ev : events)
        if (ev.kind == kEntityCreate && left > 0) {
          left -= 1;
          created += entity::create(world) ? 1 : 0;
        }
    });
    entity::create(w);
    test::LogCapture log(spdlog::level::err);
    const bool settled = resolve_all(*get_data(w));
    EXPECT((std::string("a chain of ") + std::to_string(c.extra + 1) + " one-pass creates " +
            (c.settles ? "settles within the pass limit" : "is cut off at it"))
               .c_str(),
           settled == c.settles && created == c.extra && log.has("hit max `10000` passes") != c.settles);
    entity_off_event(w, chain);
    test_support::settle_world(w);
  }
  destroy(w);
  before_end();
}


// --- transform changes ----------------------------------------------------------------------

const char kChangeBlock[] =
    "block = {\n  fields = [\n    { name = \"pos\" type = \"float3\" default = [0, 0, 0] tags = [] }\n"
    "    { name = \"rotation\" type = \"float4\" default = [0, 0, 0, 1] tags = [] }\n"
    "    { name = \"scale\" type = \"float3\" default = [1, 1, 1] tags = [] }\n"
    "    { name = \"changed_entity\" type = \"number\" default = 0 tags = [] }\n"
    "    { name = \"tag\" type = \"id32\" tags = [] }\n  ]\n}";

transform::TransformChange moved(Entity e, glm::vec3 pos, glm::vec3 scale, u8 tag) {
  transform::TransformChange c;
  c.entity = e;
  c.matrix = glm::mat4(1.0f);
  c.matrix[0][0] = scale.x, c.matrix[1][1] = scale.y, c.matrix[2][2] = scale.z;
  c.matrix[3] = glm::vec4(pos, 1.0f);
  c.rotation = glm::vec4(0.0f, 0.6f, 0.0f, 0.8f);
  c.tag = tag;
  return c;
}

void transform_changes() {
  ScopedUniverse scope;
  const bool already_defined = blocks::has_block(id(transform::kChangeBlockName));
  World w = create(id("world.tick.test.transform"));
  Entity e1 = entity::create(w), e2 = entity::create(w), e3 = entity::create(w);
  test_support::settle_world(w);

  // Without the block type the caches still run, but nothing is published or sent.
  UUID channel = wire::make_id(transform::kChangeChannel);
  u32 wire_messages = 0;
  wire::WireConnection wc = wire::connect(channel, [&](u64 h, u32, u32) { wire_messages += h == w; });
  std::vector<blocks::BlockStruct> all, filtered, other;
  transform::on_change(w, 0, [&](blocks::BlockStruct b) { all.push_back(b); });
  transform::on_change(w, e2, [&](blocks::BlockStruct b) { filtered.push_back(b); });
  transform::on_change(w, e3, [&](blocks::BlockStruct b) { other.push_back(b); });
  transform::record_change(w, moved(e1, {1, 2, 3}, {1, 1, 1}, transform::kChangeNormal));
  do_tick(w, 0.1);
  test_support::deliver_queued();
  // Block types outlive a case: once a case of this process defined it, this path is gone.
  if (!already_defined)
    EXPECT("without the change block type nothing is published, but the pending list is applied",
            all.empty() && wire_messages == 0 && transform::pending_count(w) == 0);
  else
    VORN_SKIP("world.tick", "without the change block type nothing is published", "an earlier case of this process defined the type");
  test_support::deliver_queued();
  all.clear();
  wire_messages = 0;

  blocks::define(id(transform::kChangeBlockName), kChangeBlock, strlen(kChangeBlock));
  struct Row {
    Entity e;
    glm::vec3 pos, scale;
    u8 tag;
    const char* tag_text;
  };
  const Row rows[] = {
      {e1, {1, 2, 3}, {1, 1, 1}, transform::kChangeNormal, "normal"},
      {e2, {-4, 0, 0.5f}, {2, 3, 4}, transform::kChangeInit, "init"},
      {e2, {5, 5, 5}, {1, 1, 1}, transform::kChangeBlock, "block"},
      {e1, {0, 0, 0}, {0.5f, 0.5f, 0.5f}, 9, "invalid"},
  };
  for (const Row& r : rows) transform::record_change(w, moved(r.e, r.pos, r.scale, r.tag));
  EXPECT("changes wait in the pending list", transform::pending_count(w) == 4);
  transform::sync_world(w);
  EXPECT("a sync empties the pending list", transform::pending_count(w) == 0);
  EXPECT("listeners run from the tick queue, not during the sync", all.empty());
  test_support::deliver_queued();
  EXPECT("one block per batch reaches the unfiltered listener and the wire", all.size() == 1 && wire_messages == 1);
  EXPECT("a filtered listener gets a batch holding its entity, not one without it", filtered.size() == 1 && other.empty());
  if (all.size() == 1) {
    blocks::BlockStruct b = all[0];
    bool match = blocks::instance_count(b) == 4;
    i32 pos = blocks::get_field_index(b, id("pos")), scale = blocks::get_field_index(b, id("scale"));
    i32 rot = blocks::get_field_index(b, id("rotation")), tag = blocks::get_field_index(b, id("tag"));
    i32 ent = blocks::get_field_index(b, transform::kChangedEntityField);
    for (u32 i = 0; match && i < 4; ++i) {
      blocks::BlockInstance x = blocks::get_instance_at(b, (i32)i);
      const Row& r = rows[i];
      match = blocks::field_value(b, x, pos).as.f32vec3 == r.pos && blocks::field_value(b, x, scale).as.f32vec3 == r.scale &&
              blocks::field_value(b, x, rot).as.f32vec4 == glm::vec4(0.0f, 0.6f, 0.0f, 0.8f) &&
              blocks::field_value(b, x, tag).as.uint32 == id(r.tag_text) &&
              blocks::field_value(b, x, ent).as.float64 == (f64)core::tag(r.e, core::Tag::entity);
    }
    EXPECT("rows follow the list: position, rotation, column lengths as scale, tagged entity and tag text", match);
  }

  // An empty batch publishes nothing; a listener taken off hears nothing more.
  all.clear();
  transform::sync_world(w);
  test_support::deliver_queued();
  EXPECT("an empty batch publishes nothing", all.empty() && wire_messages == 1);
  u32 handle = transform::on_change(w, 0, [&](blocks::BlockStruct b) { other.push_back(b); });
  EXPECT("off_change answers true once", transform::off_change(w, handle) && !transform::off_change(w, handle) && !transform::off_change(w, 0));
  transform::record_change(w, moved(e1, {0, 1, 0}, {1, 1, 1}, transform::kChangeNormal));
  do_tick(w, 0.1);
  test_support::deliver_queued();
  EXPECT("the world tick applies pending changes", all.size() == 1 && other.empty() && transform::pending_count(w) == 0);

  wire::disconnect(wc);
  destroy(w);
  before_end();
  transform::record_change(w, moved(e1, {0, 1, 0}, {1, 1, 1}, transform::kChangeNormal));
  EXPECT("a dead world records nothing and takes no listener",
          transform::pending_count(w) == 0 && transform::on_change(w, 0, [](blocks::BlockStruct) {}) == 0);
}

// --- the end of a tick ----------------------------------------------------------------------

// A change a type's tick hook records is applied before do_tick returns; the tick leaves its
// marks for the world in order.
void tick_tail() {
  ScopedUniverse scope;
  ID32 a = id("vorn: world/test/tick_tail.modifier");
  define_number_type(a);
  World w = create(id("world.tick.test.tail"));
  test_support::settle_world(w);
  Entity e = entity::create(w);
  modifier_create(a, e);
  int hooked = 0;
  modifier::on_tick(a, [&hooked, w, e](World tw, blocks::BlockStruct, const EventSets&, double) {
    if (tw != w) return;
    hooked += 1;
    transform::record_change(w, moved(e, {1, 2, 3}, {1, 1, 1}, transform::kChangeNormal));
  });
  do_tick(w, 0.1);
  EXPECT("a change a tick hook records is applied by the same tick", hooked == 1 && transform::pending_count(w) == 0);

  vn::Array<marks::Mark> all(vn::default_allocator());
  marks::get(frame::index(), all);
  const ID32 world_id = id("world.tick.test.tail");
  const ID32 wanted[] = {id("world.tick"), id("world.tick.event"), id("world.tick.systems")};
  std::vector<ID32> seen;  // oldest first
  for (u64 i = all.count; i-- > 0;)
    if (all.items[i].display == world_id && std::find(std::begin(wanted), std::end(wanted), all.items[i].id) != std::end(wanted))
      seen.push_back(all.items[i].id);
  EXPECT("the tick marks the world's tick, its event and its systems in order",
         seen == std::vector<ID32>(std::begin(wanted), std::end(wanted)));
  {
    // The trace lines of a tick and of a tick request name the world by handle and id.
    test::LogCapture log(spdlog::level::trace);
    do_tick(w, 0.1);
    request_tick(w, core::id32("sideways"), frame::kSectionSim, 0);
    const std::string named = "world `" + std::to_string(w) + "` `world.tick.test.tail`";
    EXPECT("the trace lines of a tick and a tick request name the world's handle and id",
           log.has("ticking " + named) && log.has("request tick for " + named));
  }
  destroy(w);
  before_end();
}

// A change recorded while the world's tick event runs is applied before the animation step,
// so a track's tick reads transforms that include it.
u32 g_pending_seen = 99;
i32 g_track_ticks = 0;
void* pending_parse(WorldData&, blocks::BlockStruct, vn::Allocator* a, Entity, vn::Array<anim::AnimKey>&, f64) {
  return VN_NEW_TAG(a, "parse", u32, 1u);
}
void pending_tick(WorldData& wd, const vn::Array<anim::AnimSample>& samples) {
  g_track_ticks += (i32)samples.count;
  g_pending_seen = transform::pending_count(wd._handle);
}
void pending_destroy(WorldData&, vn::Allocator* a, Entity, void* data) { VN_DELETE(a, (u32*)data); }

void systems_after_event() {
  ScopedUniverse scope;
  anim_fixtures::define_anim_blocks();
  const char* kind = "world.tick.test/pending.anim_track";
  anim::register_track_type(id(kind), pending_parse, pending_tick, nullptr, pending_destroy, nullptr);
  World w = create(id("world.tick.test.systems"));
  test_support::settle_world(w);
  Entity e = entity::create(w), moving = entity::create(w);
  anim::make(e);
  blocks::BlockStruct b = anim_fixtures::anim_block(std::string("tracks = [ { id = \"p\" kind = \"") + kind +
                                                    "\" interpolation = \"linear\" keys = [ { time = 0 value = 0 } "
                                                    "{ time = 4 value = 1 } ] } ]");
  const u32 played = anim::play_block(e, b, anim_fixtures::row0(b), 0, 0.0f, -1.0, false);
  u32 recorded_before = 0;
  on_event(w, [&](World, const WorldEventInfo& ev, f64) {
    if (ev.kind != kWorldTick) return;
    transform::record_change(w, moved(moving, {4, 5, 6}, {1, 1, 1}, transform::kChangeNormal));
    recorded_before = transform::pending_count(w);
  });
  g_pending_seen = 99;
  g_track_ticks = 0;
  do_tick(w, 0.1);
  EXPECT("a change recorded in the tick event is applied before the tracks tick (" + std::to_string(g_pending_seen) +
             " pending then)",
         played && recorded_before > 0 && g_track_ticks > 0 && g_pending_seen == 0);
  // The kind goes only after the world: its destroy callback frees the track's parsed data.
  destroy(w);
  before_end();
  anim::register_track_type(id(kind), nullptr, nullptr, nullptr, nullptr, nullptr);
  blocks::destroy(b);
}

// A world torn down with items still scheduled gives back every byte they took.
void scheduled_teardown() {
  ScopedUniverse scope;
  World w = create(id("world.tick.test.schedule.teardown"));
  i32 runs = 0;
  const std::string held(64, 'x');  // a capture too big to sit inside the callback
  for (int i = 0; i < 3; ++i) schedule(w, 5.0, 0, [&runs, held]() { runs += (i32)held.size(); }, {});
  destroy(w);
  before_end();
  frame::flush_tick_queue();
  EXPECT("world teardown with three items scheduled leaves no bytes in the world's allocator",
         get_data_live(w) == nullptr && last_teardown_leak_bytes() == 0 && runs == 0);
}

void _vorn_test_register_world_tick() {
  vorn::test::register_test("world", "tick", tick_order);
  vorn::test::register_test("world", "tick.schedule", scheduled_work);
  vorn::test::register_test("world", "tick.request", tick_requests);
  vorn::test::register_test("world", "resolve.limit", feedback_loops);
  vorn::test::register_test("world", "transform.changes", transform_changes);
  vorn::test::register_test("world", "tick.tail", tick_tail);
  vorn::test::register_test("world", "tick.systems", systems_after_event);
  vorn::test::register_test("world", "tick.schedule teardown", scheduled_teardown);
}
VORN_TEST_REGISTRAR(_vorn_test_register_world_tick);

}}  // namespace VORN_UNIT

}  // namespace vorn::world::tick_test
