// The "world" suite: modifiers in worlds. The case "modifier" pins what reloading a type does
// (definitions A and B of the shared test type, traced by the order handlers); the other
// cases cover hooks and batches, type records and their block listeners, entity and world
// listeners with the world-event block, the type order, the lifecycle of instances and the
// views hooks read their rows through. Every case runs on a universe of its own.

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/runtime/assets/vorn.assets.h"
#include "core/runtime/core/vn/memory.h"
#include "core/runtime/core/vorn.plot.h"
#include "core/runtime/vorn.runtime.clock.h"
#include "core/runtime/test/vorn.test.h"
#include "core/runtime/test/vorn.test.support.h"
#include "core/runtime/world/vorn.world.tests.h"

namespace vorn::world::modifier_test {

// Trace of hook calls: one letter per row.
std::string order;
bool detach_saw_invalid_entity = false;

// The order handlers register once per universe, whatever type a later call names.
void register_order_handlers(ID32 type) {
  static u32 handlers_for = 0;
  if (handlers_for == test_support::g_universe_serial) return;
  handlers_for = test_support::g_universe_serial;
  auto letters = [](const EventSets& sets, char c) { order.append(sets.count(), c); };
  modifier::on_pre(type, [letters](World, blocks::BlockStruct, const EventSets& s) { letters(s, 'p'); });
  modifier::on_attach(type, [letters](World, blocks::BlockStruct, const EventSets& s) { letters(s, 'a'); });
  modifier::on_detach(type, [letters](World w, blocks::BlockStruct, const EventSets& s) {
    letters(s, valid(w) ? 'd' : 'x');
    for (u32 i = 0; i < s.count(); ++i)
      if (!entity::valid((Entity)s.item((i32)i).entity)) detach_saw_invalid_entity = true;
  });
  modifier::on_changed(type, [letters](World, blocks::BlockStruct, const EventSets& s) { letters(s, 'c'); });
}

// One frame of a world as the cases see it.
void step_world(World w) {
  frame::flush_tick_queue();
  test_support::settle_world(w);
  frame::flush_tick_queue();
  test_support::settle_world(w);
}

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("world.modifier");

// Checks of this source report under "world.modifier"; its cases register under "world".

using test_support::ScopedUniverse;

constexpr const char* kTestType = "vorn: world/test/reload.modifier";

const char kDefinitionA[] =
    "block = {\n  fields = [\n    { name = \"n\" type = \"number\" default = 0 tags = [] }\n  ]\n}";
const char kDefinitionB[] =
    "block = {\n  fields = [\n    { name = \"m\" type = \"number\" default = 3 tags = [] }\n    { name = \"n\" type = \"number\" default = 0 "
    "tags = [] }\n  ]\n}";
static_assert(sizeof(kDefinitionA) - 1 == 85 && sizeof(kDefinitionB) - 1 == 142);

ID32 id(const char* text) { return strings::add(text); }

void define(ID32 type, const char* text) { blocks::define(type, text, strlen(text)); }

double number_of(blocks::BlockStruct data, blocks::BlockInstance instance, const char* field) {
  i32 f = blocks::get_field_index(data, strings::add(field));
  return f < 0 ? -1.0 : blocks::field_value(data, instance, f).as.float64;
}

void set_number(blocks::BlockStruct data, blocks::BlockInstance instance, const char* field, double value) {
  blocks::BlockFieldValue v;
  v.type = blocks::BlockFieldType::number;
  v.as.float64 = value;
  blocks::field_set_value(data, instance, blocks::get_field_index(data, strings::add(field)), -1, v);
}

// --- "modifier": reload -------------------------------------------------------------------

void run_reload_tests() {
  ScopedUniverse scope;
  ID32 modifier_id = id(kTestType);
  define(modifier_id, kDefinitionA);
  register_order_handlers(modifier_id);
  World w = create(id("world.modifier.test.reload"));
  ID32 reload = id("reload");
  on_register_system(w, [reload, modifier_id](World, ID32 kind, ID32 type) {
    if (kind == reload && type == modifier_id) order += "r";
  });

  Entity entity = entity::create(w);
  order.clear();
  modifier_create(modifier_id, entity);
  step_world(w);
  EXPECT("create runs pre then attach", order == "pa");

  blocks::BlockStruct data = modifier::get_blocks(w, modifier_id).data;
  blocks::BlockInstance instance = blocks::get_instance(data, entity);
  set_number(data, instance, "n", 5.0);
  step_world(w);

  order.clear();
  modifier_reload(w, modifier_id);
  step_world(w);
  EXPECT("reload detaches, reloads the system, runs pre, then attaches", order == "drpa");
  EXPECT("reload keeps the modifier blocks", modifier::get_blocks(w, modifier_id).data == data);
  EXPECT("reload keeps the instance and its values",
          blocks::get_instance(data, entity) == instance && number_of(data, instance, "n") == 5.0);
  EXPECT("reload leaves the modifier attached", modifier_has(modifier_id, entity));

  order.clear();
  modifier_reload(w, modifier_id);
  step_world(w);
  EXPECT("a second reload does the same", order == "drpa" && modifier_has(modifier_id, entity));

  define(modifier_id, kDefinitionB);
  EXPECT("a changed data def leaves the blocks stale until the reload", !blocks::layout_current(data));

  order.clear();
  modifier_reload(w, modifier_id);
  step_world(w);
  step_world(w);
  EXPECT("reload after a data def change moves the blocks in place",
          modifier::get_blocks(w, modifier_id).data == data && blocks::layout_current(data));
  EXPECT("reload after a data def change keeps the instance, its values, and gives new fields their default",
          blocks::get_instance(data, entity) == instance && number_of(data, instance, "n") == 5.0 && number_of(data, instance, "m") == 3.0);
  EXPECT("reload after a data def change runs the same order, the move sends no change",
          order == "drpa" && modifier_has(modifier_id, entity));

  define(modifier_id, kDefinitionA);
  destroy(w);
  frame::flush_tick_queue();
  before_end();
}

// --- hooks and batches --------------------------------------------------------------------

// A hook call as a test records it: which hook, and the rows it saw.
struct Call {
  std::string hook;
  std::vector<ModifierInstViewItem> rows;
};

std::vector<ModifierInstViewItem> rows_of(const EventSets& s) {
  std::vector<ModifierInstViewItem> rows;
  for (u32 i = 0; i < s.count(); ++i) rows.push_back(s.item((i32)i));
  return rows;
}

void record_hooks(ID32 type, std::vector<Call>& calls, const char* suffix = "") {
  std::string tail = suffix;
  modifier::on_attach(type, [&calls, tail](World, blocks::BlockStruct, const EventSets& s) { calls.push_back({"attach" + tail, rows_of(s)}); });
  modifier::on_detach(type, [&calls, tail](World, blocks::BlockStruct, const EventSets& s) { calls.push_back({"detach" + tail, rows_of(s)}); });
  modifier::on_changed(type, [&calls, tail](World, blocks::BlockStruct, const EventSets& s) { calls.push_back({"changed" + tail, rows_of(s)}); });
}

// Finishes a new world's own set-up (its physics entities and types) and delivers what it
// announced, so the cases see only their own work.
void settle_own(World w) {
  test_support::settle_world(w);
  frame::flush_tick_queue();
}

void hooks_and_batches() {
  ScopedUniverse scope;
  ID32 type = id("vorn: world/test/hooks.modifier");
  define(type, kDefinitionA);
  std::vector<Call> calls;
  record_hooks(type, calls, " A");
  record_hooks(type, calls, " B");
  World w = create(id("world.modifier.test.hooks"));
  settle_own(w);

  Entity e1 = entity::create(w), e2 = entity::create(w), e3 = entity::create(w);
  modifier_create(type, e1);
  modifier_create(type, e2);
  frame::flush_tick_queue();
  blocks::BlockStruct data = modifier::get_blocks(w, type).data;
  set_number(data, blocks::get_instance(data, e1), "n", 2.0);
  frame::flush_tick_queue();
  modifier_create(type, e3);
  frame::flush_tick_queue();
  WorldData* wd = get_data(w);
  EXPECT("events wait in the world's list in arrival order, numbered from 1",
          wd->_modifier_events.count == 4 && wd->_modifier_events.items[0].order == 1 && wd->_modifier_events.items[3].order == 4 &&
              wd->_modifier_events.items[2].type == ModifierEventType::change);
  calls.clear();
  test_support::settle_world(w);
  EXPECT("attach, attach, change, attach of one type is three runs, newest hook first",
          calls.size() == 6 && calls[0].hook == "attach B" && calls[1].hook == "attach A" && calls[2].hook == "changed B" &&
              calls[3].hook == "changed A" && calls[4].hook == "attach B" && calls[5].hook == "attach A");
  if (calls.size() == 6) {
    EXPECT("each run holds its own rows, numbered from 0",
            calls[0].rows.size() == 2 && calls[0].rows[0].entity == e1 && calls[0].rows[1].entity == e2 && calls[2].rows.size() == 1 &&
                calls[2].rows[0].entity == e1 && calls[4].rows.size() == 1 && calls[4].rows[0].entity == e3);
    EXPECT("both hooks of a kind see the same rows", calls[1].rows.size() == 2 && calls[1].rows[1].entity == e2);
    if (!calls[2].rows.empty()) {
      const ModifierInstViewItem& c = calls[2].rows[0];
      EXPECT("a field write reaches the changed hooks with its path, event and row",
              c.type == ModifierEventType::change && c.field_path == id("n") && c.block_event == blocks::events::field_set &&
                  c.instance == blocks::get_instance(data, e1) && c.shared == 0);
    }
  }

  // Alternating change and replace rows make separate changed runs.
  calls.clear();
  blocks::BlockInstance x2 = blocks::get_instance(data, e2);
  set_number(data, x2, "n", 3.0);
  frame::flush_tick_queue();
  blocks::BlockStruct snapshot = blocks::make_instance_snapshot(data, x2);
  blocks::apply_snapshot(data, x2, snapshot, 0, false);
  blocks::destroy(snapshot);
  frame::flush_tick_queue();
  set_number(data, x2, "n", 4.0);
  test_support::settle_world(w);
  std::string kinds;
  for (const Call& call : calls)
    if (call.hook == "changed A") kinds += call.rows.empty() ? '?' : (char)('0' + (u32)call.rows[0].type);
  EXPECT("change, replace, change rows are three changed runs", kinds == "343");

  // A queued event for a world destroyed before the drain never reaches it.
  World gone = create(id("world.modifier.test.gone"));
  Entity g = entity::create(gone);
  modifier_create(type, g);
  destroy(gone);
  frame::flush_tick_queue();
  EXPECT("an event queued for a destroyed world is dropped", get_data_live(gone) && get_data_live(gone)->_modifier_events.count == 0);
  before_end();
  destroy(w);
  before_end();
}

void shared_changes() {
  ScopedUniverse scope;
  ID32 type = id("vorn: world/test/shared.modifier");
  define(type, kDefinitionA);
  define(id("vorn: world/test/shared.modifier.shared"), kDefinitionB);
  std::vector<Call> calls;
  record_hooks(type, calls);
  World w = create(id("world.modifier.test.shared"));
  Entity e = entity::create(w);
  modifier_create(type, e);
  step_world(w);
  ModifierBlocks record = modifier::get_blocks(w, type);
  EXPECT("a type with a shared block type gets a shared block of one row",
          record.shared && blocks::instance_count(record.shared) == 1 && record.shared_listener);
  calls.clear();
  set_number(record.data, blocks::get_instance(record.data, e), "n", 1.0);
  frame::flush_tick_queue();
  blocks::BlockInstance row = blocks::get_instance_at(record.shared, 0);
  set_number(record.shared, row, "m", 7.0);
  step_world(w);
  EXPECT("a data change and a shared change of one frame are one changed run", calls.size() == 1 && calls[0].rows.size() == 2);
  if (calls.size() == 1 && calls[0].rows.size() == 2) {
    const ModifierInstViewItem& a = calls[0].rows[0];
    const ModifierInstViewItem& b = calls[0].rows[1];
    EXPECT("the data row names its entity and is not shared", a.entity == e && a.shared == 0);
    EXPECT("a shared change arrives with entity 0, the shared row and its path",
            b.entity == 0 && b.shared == 1 && b.instance == row && b.field_path == id("m"));
    // Its changed view reads the field on the shared block.
    EventSets sets = EventSets::make();
    sets.append(b);
    std::vector<std::pair<u32, ID32>> seen;
    ModifierInstView{w, record.data, sets}.each_changed(
        [&seen](Entity, const ModifierChangedItem& item) { seen.push_back({item.block.id, item.field}); });
    sets.destroy();
    EXPECT("the changed view of a shared change names the shared block and its field",
           seen.size() == 1 && seen[0].first == record.shared.id && seen[0].second == id("m"));
  }
  // A change made while the row is transient says so; the shared flag of the earlier run does
  // not linger.
  calls.clear();
  blocks::BlockInstance x = blocks::get_instance(record.data, e);
  blocks::set_transient(record.data, x, true);
  set_number(record.data, x, "n", 2.0);
  step_world(w);
  blocks::set_transient(record.data, x, false);
  step_world(w);
  EXPECT("a change of a transient row is flagged transient, not shared",
          !calls.empty() && !calls[0].rows.empty() && calls[0].rows[0].transient == 1 && calls[0].rows[0].shared == 0 &&
              calls[0].rows[0].entity == e);
  destroy(w);
  before_end();
}

void ticks() {
  ScopedUniverse scope;
  ID32 ticked = id("vorn: world/test/ticked.modifier"), quiet = id("vorn: world/test/quiet.modifier");
  define(ticked, kDefinitionA);
  define(quiet, kDefinitionA);
  std::vector<std::pair<u32, double>> seen;
  modifier::on_tick(ticked, [&seen](World, blocks::BlockStruct, const EventSets& s, double dt) { seen.push_back({s.count(), dt}); });
  World w = create(id("world.modifier.test.tick"));
  modifier_tick(w, ticked, 0.25);
  EXPECT("a type with tick hooks and no instances ticks once with no rows", seen.size() == 1 && seen[0].first == 0 && seen[0].second == 0.25);
  std::vector<Entity> entities;
  for (u32 i = 0; i < 3; ++i) {
    entities.push_back(entity::create(w));
    modifier_create(ticked, entities.back());
  }
  seen.clear();
  if (runtime::now() == 0.0) runtime::init_clock();
  std::vector<ModifierInstViewItem> rows;
  modifier::on_tick(ticked, [&rows](World, blocks::BlockStruct, const EventSets& s, double) {
    rows = rows_of(s);
    runtime::advance_clock(2.0);  // the tick takes two seconds on the runtime clock
  });
  emit_world_event(*get_data(w), WorldEventInfo{w, kWorldModifierTick, ticked}, 0.5);
  EXPECT("a modifier tick event reaches the tick hooks through the world's own listener", seen.size() == 1 && seen[0].second == 0.5);
  blocks::BlockStruct data = modifier::get_blocks(w, ticked).data;
  EXPECT("tick rows follow the data block, entity and instance set, the rest zero",
          rows.size() == 3 && rows[0].entity == entities[0] && rows[2].entity == entities[2] &&
              rows[1].instance == blocks::get_instance(data, entities[1]) && rows[1].type == ModifierEventType::none && rows[1].change_id == 0);
  {
    // The tick's row arrays come from the world's allocator: blocks of their size given back
    // full of ones are taken again, and every column but entity and instance still reads 0.
    vn::Array<u32> d0(get_allocator()), d1(get_allocator()), d2(get_allocator());
    for (vn::Array<u32>* d : {&d0, &d1, &d2}) {
      vn::array::resize(*d, 3);
      for (u64 i = 0; i < d->count; ++i) d->items[i] = ~0u;
    }
  }
  rows.clear();
  modifier_tick(w, ticked, 0.1);
  EXPECT("tick rows read 0 in every column but entity and instance, on reused memory too",
         rows.size() == 3 && std::all_of(rows.begin(), rows.end(), [](const ModifierInstViewItem& r) {
           return r.change_id == 0 && r.change_tag == 0 && r.type == ModifierEventType::none && r.field_path == 0 &&
                  r.block_event == 0 && r.transient == 0 && r.shared == 0 && r.entity != 0 && r.instance != 0;
         }));
  if (plot::initialized()) {
    ID32 unit = 0;
    EXPECT("a ticked type records its time in \"tick - <type>\"", plot::info(id("tick - vorn: world/test/ticked.modifier"), nullptr, nullptr, &unit));
    const f64 took = plot::latest(id("tick - vorn: world/test/ticked.modifier"));
    EXPECT("the tick time is in seconds, shown as milliseconds", unit == core::id32("time_ms") && took >= 2.0 && took < 100.0);
    modifier_tick(w, quiet, 0.1);
    EXPECT("a type without tick hooks defines no plot", !plot::info(id("tick - vorn: world/test/quiet.modifier"), nullptr, nullptr, nullptr));
    plot::remove(id("tick - vorn: world/test/ticked.modifier"));
  }
  destroy(w);
  before_end();
  seen.clear();
  modifier_tick(w, ticked, 0.1);
  EXPECT("a world that is gone does not tick", seen.empty());
}

// --- type records -------------------------------------------------------------------------

void type_records() {
  ScopedUniverse scope;
  ID32 type = id("vorn: world/test/records.modifier");
  define(type, kDefinitionA);
  World w = create(id("world.modifier.test.records"));
  settle_own(w);
  const u64 own = vn::hash::size(get_data(w)->_modifier_blocks);  // the world's physics types
  std::vector<std::pair<ID32, ID32>> heard;
  on_register_system(w, [&heard](World, ID32 kind, ID32 m) { heard.push_back({kind, m}); });
  Entity e = entity::create(w);
  EXPECT("the first query makes the record", !modifier_has(type, e) && vn::hash::size(get_data(w)->_modifier_blocks) == own + 1);
  EXPECT("the system listeners hear of it only at the next drain", heard.empty());
  frame::flush_tick_queue();
  EXPECT("they hear \"register\" with the type", heard.size() == 1 && heard[0].first == id("register") && heard[0].second == type);
  ModifierBlocks first = modifier::get_blocks(w, type);
  modifier_has(type, e);
  frame::flush_tick_queue();
  EXPECT("a second request makes nothing", heard.size() == 1 && modifier::get_blocks(w, type).data == first.data);
  EXPECT("the record names its type and world, without shared block",
          first.modifier == type && first.world == w && first.shared == 0 && first.shared_listener == 0 && first.data_listener);
  blocks::BlockStruct other = blocks::create(type);
  EXPECT("a data block maps back to its type, any other block to 0", get_modifier_id(w, first.data) == type && get_modifier_id(w, other) == 0);
  blocks::destroy(other);

  modifier_create(type, e);
  test_support::settle_world(w);
  frame::flush_tick_queue();
  test_support::settle_world(w);
  define(type, kDefinitionB);
  blocks::move_to_current_layout(first.data);
  frame::flush_tick_queue();
  EXPECT("moving the data block onto a new layout makes no modifier event", get_data(w)->_modifier_events.count == 0);
  define(type, kDefinitionA);
  blocks::move_to_current_layout(first.data);
  frame::flush_tick_queue();

  // Error flags per type and key.
  ID32 key = id("missing mesh");
  EXPECT("a type that never had an error has none, with or without a key",
          !modifier_has_error(w, type, key) && !modifier_has_error(w, type));
  modifier_set_error(w, type, key, true);
  bool after_on = modifier_has_error(w, type, key) && modifier_has_error(w, type);
  modifier_set_error(w, type, key, false);
  EXPECT("an error flag reads as its toggle: on, then off for the key and for the type",
          after_on && !modifier_has_error(w, type, key) && !modifier_has_error(w, type) && !modifier_has_error(w, id("other type"), key));
  {
    // Flags belong to their world; a world that is gone takes none and reads none.
    World other = create(id("modifier.test.errors.other"));
    World gone = create(id("modifier.test.errors.gone"));
    destroy(gone);
    process_pending_destroys();
    modifier_set_error(w, type, key, true);
    modifier_set_error(gone, type, key, true);
    EXPECT("an error flag is its world's alone; a world that is gone has none",
           modifier_has_error(w, type, key) && !modifier_has_error(other, type, key) && !modifier_has_error(other, type) &&
               !modifier_has_error(gone, type, key) && !modifier_has_error(gone, type));
    modifier_set_error(w, type, key, false);
    destroy(other);
  }
  destroy(w);
  before_end();
  EXPECT("teardown frees the type's blocks", !blocks::valid_block(first.data));
}

// --- entity and world listeners -----------------------------------------------------------

void listeners() {
  ScopedUniverse scope;
  World w = create(id("world.modifier.test.listeners"));
  settle_own(w);
  std::string trace;
  auto named = [&trace](char c) {
    return [&trace, c](World, const vn::Array<EntityEventInfo>& events) {
      for (const EntityEventInfo& ev : events) trace += std::string(1, c) + (char)('0' + ev.kind);
    };
  };
  u32 a = entity_on_event(w, named('A'));
  u32 b = entity_on_event(w, named('B'));
  entity::create(w);
  test_support::settle_world(w);
  EXPECT("entity-event listeners are called in connection order", trace == "A1B1");
  EXPECT("disconnecting a listener answers true once", entity_off_event(w, a) && !entity_off_event(w, a));
  u32 c = entity_on_event(w, named('C'));
  trace.clear();
  entity::create(w);
  test_support::settle_world(w);
  EXPECT("after a disconnection the rest keep their order, a new one comes last", trace == "B1C1");
  EXPECT("handle 0 and stale handles disconnect nothing",
          !entity_off_event(w, 0) && !off_event(w, 0) && !off_register_system(w, 0) && !off_event(w, b) && entity_off_event(w, b) &&
              entity_off_event(w, c));
  EXPECT("connecting to a world that is not valid gives 0", entity_on_event(0, named('X')) == 0 && on_event(12345, {}) == 0);

  // One pass that creates two entities and destroys one. Beside the entities an event holds
  // their change ids and change tags (untagged numbers), one of each per entity.
  std::vector<std::pair<u32, std::vector<Entity>>> events;
  bool columns = true;
  u32 watch = entity_on_event(w, [&events, &columns](World, const vn::Array<EntityEventInfo>& list) {
    for (const EntityEventInfo& ev : list) {
      std::vector<Entity> entities;
      u32 column = set::at(ev.set, 0);
      for (u32 i = 0; i < set::count(column); ++i) entities.push_back(set::at(column, (i32)i));
      const u32 ids = set::at(ev.set, 1), tags = set::at(ev.set, 2);
      columns = columns && set::count(ev.set) == 3 && set::count(ids) == set::count(column) && set::count(tags) == set::count(column);
      for (u32 i = 0; columns && i < set::count(column); ++i)
        columns = set::at_tagged(column, (i32)i) == core::tag(set::at(column, (i32)i), core::Tag::entity) &&
                  set::at(ids, (i32)i) != 0 && set::at_tagged(ids, (i32)i) == set::at(ids, (i32)i) && set::at(tags, (i32)i) != 0 &&
                  set::at_tagged(tags, (i32)i) == set::at(tags, (i32)i);
      events.push_back({ev.kind, entities});
      if (list.count != 1) events.push_back({99, {}});
    }
  });
  std::vector<std::pair<ID32, f64>> rows;
  ID32 kind_field = id("kind");
  bool transient_rows = true, change_ids = true;
  bool block_alone = true;
  i32 wire_listener = wire::connect(wire::make_id(kWorldEventChannel), [&, kind_field](u64 handle, u32 block, u32 instance) {
                        block_alone = block_alone && handle == 0 && instance == 0;
                        i32 k = blocks::get_field_index(block, kind_field), f = blocks::get_field_index(block, core::id32("for_entity"));
                        i32 c = blocks::get_field_index(block, id("change_id"));
                        for (i32 i = 0; i < blocks::instance_count(block); ++i) {
                          blocks::BlockInstance x = blocks::get_instance_at(block, i);
                          rows.push_back({blocks::field_value(block, x, k).as.id_32, blocks::field_value(block, x, f).as.float64});
                          transient_rows = transient_rows && blocks::get_transient(block, x);
                          change_ids = change_ids && c >= 0 && blocks::field_value(block, x, c).as.float64 != 0.0;
                        }
                      }).id;
  Entity e1 = entity::create(w), e2 = entity::create(w);
  entity::destroy(e2);
  rows.clear();
  test_support::settle_world(w);
  EXPECT("a pass announces creations, then destructions, each as a one-element array",
          events.size() == 2 && events[0].first == kEntityCreate && events[0].second == std::vector<Entity>({e1, e2}) &&
              events[1].first == kEntityDestroy && events[1].second == std::vector<Entity>({e2}));
  EXPECT("wire listeners read each publication's rows alone, entities as tagged handles",
          rows.size() == 3 && rows[0].first == id("create") && rows[2].first == id("destroy") &&
              rows[2].second == (f64)core::tag(e2, core::Tag::entity));
  EXPECT("the destroyed entity is torn down in the same pass", !entity::valid_handle(e2) && entity::valid(e1));
  EXPECT("each event holds an untagged change id and a change tag per entity", columns);
  EXPECT("published rows are transient and carry a change id", transient_rows && change_ids && !rows.empty());
  EXPECT("an announcement names its block alone: handle 0, instance 0, every row read from the block", block_alone && !rows.empty());
  // Each kind of entity publication alone reads as its own name; a kind past them as "none".
  {
    const std::pair<u32, const char*> kinds[] = {{kEntityCreate, "create"}, {kEntityDestroy, "destroy"}, {kEntityLoad, "load"},
                                                 {kEntityUnload, "unload"}, {kModifierBatch, "none"}};
    vn::Array<Entity> one(vn::default_allocator());
    vn::array::push(one, e1);
    vn::Array<u64> none(vn::default_allocator());
    for (const auto& [kind, name] : kinds) {
      rows.clear();
      publish_entity_events(kind, one, none);
      EXPECT(std::string("a published entity event of kind ") + std::to_string(kind) + " reads \"" + name + "\"",
             rows.size() == 1 && rows[0].first == id(name));
    }
  }
  wire::disconnect(wire_listener);
  entity_off_event(w, watch);

  // Each kind of listener list (world, entity and system events): a listener may disconnect
  // itself and another one during a delivery, and more listeners than a delivery holds on its
  // stack are each called once, in order.
  struct ListKind {
    const char* name;
    std::function<u32(std::function<void()>)> connect;
    std::function<bool(u32)> disconnect;
    std::function<void()> deliver;
  };
  const ListKind kinds[] = {
      {"world", [&](std::function<void()> f) { return on_event(w, [f](World, const WorldEventInfo&, f64) { f(); }); },
       [&](u32 h) { return off_event(w, h); }, [&] { emit_world_event(*get_data(w), WorldEventInfo{w, kWorldTick, 0}, 0.5); }},
      {"entity", [&](std::function<void()> f) { return entity_on_event(w, [f](World, const vn::Array<EntityEventInfo>&) { f(); }); },
       [&](u32 h) { return entity_off_event(w, h); },
       [&] {
         entity::create(w);
         test_support::settle_world(w);
       }},
      {"system", [&](std::function<void()> f) { return on_register_system(w, [f](World, ID32, ID32) { f(); }); },
       [&](u32 h) { return off_register_system(w, h); }, [&] { emit_system_event(*get_data(w), id("register"), id("none")); }},
  };
  for (const ListKind& k : kinds) {
    trace.clear();
    u32 handles[4] = {};
    handles[0] = k.connect([&] {
      trace += "a";
      k.disconnect(handles[0]);
    });
    handles[1] = k.connect([&] {
      trace += "b";
      k.disconnect(handles[2]);
    });
    handles[2] = k.connect([&] { trace += "c"; });
    handles[3] = k.connect([&] { trace += "d"; });
    k.deliver();
    k.deliver();
    // The second delivery runs in dense order: the last listener took the first one's place.
    EXPECT(std::string(k.name) + " listeners: one that disconnects itself or a later one skips nobody else", trace == "abddb");
    k.disconnect(handles[1]);
    k.disconnect(handles[3]);

    // 16 and 17 (the delivery's stack holds 16 handles, beside the world's own listener) and 20.
    for (const i32 count : {16, 17, 20}) {
      std::vector<i32> heard;
      std::vector<u32> many;
      for (i32 i = 0; i < count; ++i) many.push_back(k.connect([&heard, i] { heard.push_back(i); }));
      k.deliver();
      std::vector<i32> order((size_t)count);
      for (i32 i = 0; i < count; ++i) order[(size_t)i] = i;
      EXPECT(std::to_string(count) + " " + k.name + " listeners are each called once, in connection order", heard == order);
      for (u32 h : many) k.disconnect(h);
    }
  }

  std::vector<std::pair<u32, f64>> world_events;
  on_event(w, [&world_events](World, const WorldEventInfo& ev, f64 delta) { world_events.push_back({ev.kind, delta}); });
  destroy(w);
  before_end();
  EXPECT("teardown sends the torn-down event once, with delta 0",
          world_events.size() == 1 && world_events[0].first == kWorldTornDown && world_events[0].second == 0.0);
}

void published_modifier_events() {
  ScopedUniverse scope;
  ID32 type = id("vorn: world/test/published.modifier");
  define(type, kDefinitionA);
  World w = create(id("world.modifier.test.published"));
  Entity e = entity::create(w);
  modifier_create(type, e);
  step_world(w);
  struct Row {
    ID32 kind, modifier, path;
    f64 instance;
    bool transient, shared, row_transient;
  };
  std::vector<Row> rows;
  i32 wire_listener = wire::connect(wire::make_id(kWorldEventChannel), [&rows](u64, u32 block, u32) {
                        for (i32 i = 0; i < blocks::instance_count(block); ++i) {
                          blocks::BlockInstance x = blocks::get_instance_at(block, i);
                          Row r{blocks::field_value(block, x, blocks::get_field_index(block, id("kind"))).as.id_32, 0, 0, 0, false, false,
                                blocks::get_transient(block, x)};
                          blocks::BlockStruct m = blocks::field_value(block, x, blocks::get_field_index(block, id("modifier"))).as.object;
                          blocks::BlockStruct c = blocks::field_value(block, x, blocks::get_field_index(block, id("change"))).as.object;
                          blocks::BlockInstance mx = blocks::get_instance_at(m, 0), cx = blocks::get_instance_at(c, 0);
                          r.modifier = blocks::field_value(m, mx, blocks::get_field_index(m, id("modifier_id"))).as.asset.asset;
                          r.instance = blocks::field_value(m, mx, blocks::get_field_index(m, core::id32("instance"))).as.float64;
                          r.path = blocks::field_value(c, cx, blocks::get_field_index(c, id("field_path"))).as.id_32;
                          r.transient = blocks::field_value(c, cx, blocks::get_field_index(c, core::id32("transient"))).as.boolean != 0;
                          r.shared = blocks::field_value(c, cx, blocks::get_field_index(c, id("shared"))).as.boolean != 0;
                          rows.push_back(r);
                        }
                      }).id;
  blocks::BlockStruct data = modifier::get_blocks(w, type).data;
  blocks::BlockInstance x = blocks::get_instance(data, e);
  set_number(data, x, "n", 1.0);
  frame::flush_tick_queue();
  blocks::BlockStruct snapshot = blocks::make_instance_snapshot(data, x);
  blocks::apply_snapshot(data, x, snapshot, 0, false);
  blocks::destroy(snapshot);
  step_world(w);
  EXPECT("a change and a replace are both published as \"change\" rows naming type and instance",
          rows.size() == 2 && rows[0].kind == id("change") && rows[1].kind == id("change") && rows[0].modifier == type &&
              rows[1].instance == (f64)x);
  EXPECT("only the change row carries its field path", rows.size() == 2 && rows[0].path == id("n") && rows[1].path == 0);
  EXPECT("the rows are transient; a plain change is neither transient nor shared",
         rows.size() == 2 && rows[0].row_transient && rows[1].row_transient && !rows[0].transient && !rows[0].shared);

  // A change made in a transient span, and a change of the shared row, say so.
  {
    ID32 shared_type = id("vorn: world/test/published_shared.modifier");
    define(shared_type, kDefinitionA);
    define(id("vorn: world/test/published_shared.modifier.shared"), kDefinitionB);
    Entity s = entity::create(w);
    modifier_create(shared_type, s);
    step_world(w);
    ModifierBlocks record = modifier::get_blocks(w, shared_type);
    blocks::BlockInstance sx = blocks::get_instance(record.data, s);
    rows.clear();
    blocks::set_transient(record.data, sx, true);
    set_number(record.data, sx, "n", 2.0);
    step_world(w);
    const std::vector<Row> in_span = rows;
    blocks::set_transient(record.data, sx, false);
    step_world(w);
    rows.clear();
    if (record.shared) set_number(record.shared, blocks::get_instance_at(record.shared, 0), "m", 7.0);
    step_world(w);
    EXPECT("a change in a transient span is published transient, not shared",
           in_span.size() == 1 && in_span[0].path == id("n") && in_span[0].transient && !in_span[0].shared);
    EXPECT("a change of the shared row is published shared, not transient",
           record.shared && rows.size() == 1 && rows[0].path == id("m") && rows[0].shared && !rows[0].transient);
    modifier_destroy(shared_type, s);
    entity::destroy(s);
    step_world(w);
  }

  // A project that redefines the event block (one more field here, then the engine's fields
  // again) reads each publication on the layout of the moment.
  {
    const std::string fields =
        "    { name = \"kind\" type = \"id32\" tags = [] }\n"
        "    { name = \"for_entity\" type = \"number\" default = 0 tags = [] }\n"
        "    { name = \"change_index\" type = \"number\" default = 0 tags = [] }\n"
        "    { name = \"change_id\" type = \"number\" default = 0 tags = [] }\n"
        "    { name = \"modifier\" type = \".Modifier\" tags = [] }\n"
        "    { name = \"change\" type = \".Change\" tags = [] }\n";
    const std::string types =
        "  types = [\n"
        "    { name = \"Modifier\" fields = [ { name = \"modifier_id\" type = \"asset\" tags = [] } { name = \"instance\" type = "
        "\"number\" default = 0 tags = [] } ] }\n"
        "    { name = \"Change\" fields = [ { name = \"field_path\" type = \"id32\" tags = [] } { name = \"transient\" type = "
        "\"boolean\" default = false tags = [] } { name = \"shared\" type = \"boolean\" default = false tags = [] } ] }\n"
        "  ]\n";
    const std::string with_note = "block = {\n  fields = [\n" + fields + "    { name = \"note\" type = \"number\" default = 3 tags = [] }\n  ]\n" + types + "}\n";
    const std::string engine = "block = {\n  fields = [\n" + fields + "  ]\n" + types + "}\n";
    std::vector<f64> notes;
    i32 note_listener = wire::connect(wire::make_id(kWorldEventChannel), [&notes](u64, u32 block, u32) {
                          const i32 f = blocks::get_field_index(block, id("note"));
                          notes.push_back(f < 0 || blocks::instance_count(block) == 0
                                              ? -1.0
                                              : blocks::field_value(block, blocks::get_instance_at(block, 0), f).as.float64);
                        }).id;
    for (const std::string* text : {&with_note, &engine}) {
      define(id(kWorldEventBlockName), text->c_str());
      notes.clear();
      rows.clear();
      set_number(data, x, "n", text == &with_note ? 2.0 : 3.0);
      step_world(w);
      EXPECT(text == &with_note ? "a publication after the event block gained a field has it, at its default"
                                : "... and after the field went away again, the engine's fields only",
             notes.size() == 1 && notes[0] == (text == &with_note ? 3.0 : -1.0) && rows.size() == 1 && rows[0].kind == id("change"));
    }
    wire::disconnect(note_listener);
  }

  // One pass of several batches (two rows of one type, then one of another): each batch is
  // published once, with its own rows only.
  ID32 other = id("vorn: world/test/published_other.modifier");
  define(other, kDefinitionA);
  Entity f = entity::create(w), g = entity::create(w);
  modifier_create(type, f);
  modifier_create(type, g);
  modifier_create(other, f);
  step_world(w);
  rows.clear();
  modifier_destroy(type, f);
  modifier_destroy(type, g);
  modifier_destroy(other, f);
  step_world(w);
  const blocks::BlockStruct other_data = modifier::get_blocks(w, other).data;
  auto rows_of_type = [&rows](ID32 t) { return std::count_if(rows.begin(), rows.end(), [t](const Row& r) { return r.modifier == t; }); };
  EXPECT("a pass of two batches publishes each batch's detach rows once, and no other row",
         rows.size() == 3 && std::all_of(rows.begin(), rows.end(), [](const Row& r) { return r.kind == id("detach"); }) &&
             rows_of_type(type) == 2 && rows_of_type(other) == 1 && other_data != 0);

  // Attached and detached twice more on one entity: each pass publishes one row of its half.
  std::string seen;
  for (int round = 0; round < 2; ++round)
    for (bool attach : {true, false}) {
      rows.clear();
      if (attach)
        modifier_create(type, f);
      else
        modifier_destroy(type, f);
      step_world(w);
      for (const Row& r : rows) seen += (r.kind == id("attach") ? "attach" : r.kind == id("detach") ? "detach" : "other") + std::string(" ");
      seen += "| ";
    }
  EXPECT("attach and detach twice: attach | detach | attach | detach | (saw " + seen + ")", seen == "attach | detach | attach | detach | ");
  wire::disconnect(wire_listener);
  destroy(w);
  before_end();
}
// --- modifier assets: placements and expected types ---------------------------------------

using test_support::ModifierAssets;
using test_support::Placement;

std::string letters_of(const vn::Array<ID32>& types, const std::vector<std::pair<char, ID32>>& names) {
  std::string out;
  for (ID32 t : types)
    for (auto& [c, type] : names)
      if (type == t) out += c;
  return out;
}

void type_order() {
  ScopedUniverse scope;
  if (!assets::initialized()) {
    VORN_SKIP("world.modifier", "type order", "the asset module is not running");
    return;
  }
  ModifierAssets modifier_assets;
  struct Case {
    const char* what;
    std::vector<Placement> a, b;
    const char* expected;  // sorted letters of a and b, made b first
  };
  // clang-format off
  const Case cases[] = {
    {"the before stage comes before the phase's own types, whatever the priority", {{"tick", "before", 5}}, {{"tick", "on", 1}}, "ab"},
    {"the phase decides before the priority", {{"early", "on", 10}}, {{"tick", "on", 0}}, "ab"},
    {"the after stage comes last in its phase", {{"tick", "after", -3}}, {{"tick", "on", 7}}, "ba"},
    {"priorities ascend within one list", {{"late", "on", 2}}, {{"late", "on", -1}}, "ba"},
    {"a type in two phases takes its earliest place", {{"late", "on", 0}, {"early", "before", 0}}, {{"early", "on", 0}}, "ab"},
    {"a phase the world lacks leaves the type after every placed one", {{"never", "on", 0}}, {{"late", "after", 9}}, "ba"},
    {"an unknown stage is skipped", {{"early", "inside", 0}}, {{"late", "after", 0}}, "ba"},
    {"priorities are compared truncated: -0.5 ties with 0 and both precede 1", {{"tick", "on", -0.5}}, {{"tick", "on", 1}}, "ab"},
  };
  // clang-format on
  u32 n = 0;
  for (const Case& c : cases) {
    std::string suffix = std::to_string(n++);
    ID32 a = id(("vorn: world/test/order_a" + suffix + ".modifier").c_str());
    ID32 b = id(("vorn: world/test/order_b" + suffix + ".modifier").c_str());
    modifier_assets.add(a, c.a);
    modifier_assets.add(b, c.b);
    World w = create(id(("world.modifier.test.order" + suffix).c_str()));
    modifier::get_blocks(w, b);
    modifier::get_blocks(w, a);
    vn::Array<ID32> sorted(vn::default_allocator());
    get_sorted_modifiers(w, sorted);
    EXPECT(c.what, letters_of(sorted, {{'a', a}, {'b', b}}) == c.expected);
    destroy(w);
  }
  before_end();

  // The lists as scripts read them.
  {
    ID32 x = id("vorn: world/test/list_x.modifier"), y = id("vorn: world/test/list_y.modifier");
    modifier_assets.add(x, {{"tick", "on", 2}});
    modifier_assets.add(y, {{"tick", "on", 1}, {"late", "before", 0}});
    World w = create(id("world.modifier.test.lists"));
    modifier::get_blocks(w, x);
    modifier::get_blocks(w, y);
    vn::Array<ID32> on(vn::default_allocator()), before(vn::default_allocator());
    get_phase_modifiers(w, id("tick"), id("on"), on);
    get_phase_modifiers(w, id("late"), id("before"), before);
    EXPECT("a phase list is kept sorted by priority as types are placed",
            on.count == 2 && on[0] == y && on[1] == x && before.count == 1 && before[0] == y);
    destroy(w);
    before_end();
  }

  // Types of one key keep the order of their list, the priority there and then the order they
  // were placed in: forty, more than a sort keeps in place by chance, at 1.0 and 1.9 (one key).
  {
    std::vector<ID32> tied, expected;
    for (u32 i = 0; i < 40; ++i) {
      tied.push_back(id(("vorn: world/test/tied" + std::to_string(i) + ".modifier").c_str()));
      modifier_assets.add(tied.back(), {{"tick", "on", i % 2 ? 1.9 : 1.0}});
    }
    for (u32 odd = 0; odd < 2; ++odd)
      for (u32 i = odd; i < 40; i += 2) expected.push_back(tied[i]);
    World w = create(id("world.modifier.test.tied"));
    for (ID32 t : tied) modifier::get_blocks(w, t);
    vn::Array<ID32> sorted(vn::default_allocator());
    get_sorted_modifiers(w, sorted);
    std::vector<ID32> got;
    for (ID32 t : sorted)
      if (std::find(tied.begin(), tied.end(), t) != tied.end()) got.push_back(t);
    EXPECT("types of one key sort in their list's order: by priority, then as placed", got == expected);
    destroy(w);
    before_end();
  }

  // A project's own asset layout, the priority first among a placement's fields: the fields are
  // read by name.
  {
    const char layout[] =
        "block = {\n  fields = [\n    { name = \"placements\" type = \"[.Placement]\" count = 0 default = [] tags = [] }\n  ]\n"
        "  types = [\n    { name = \"Placement\" fields = [ { name = \"priority\" type = \"number\" default = 0 tags = [] } "
        "{ name = \"phase\" type = \"id32\" tags = [] } { name = \"stage\" type = \"id32\" tags = [] } ] }\n  ]\n}";
    const ID32 layout_type = id("vorn: world/test/own_layout.block");
    if (!blocks::has_block(layout_type)) define(layout_type, layout);
    const ID32 own = id("vorn: world/test/own_layout.modifier"), engine = id("vorn: world/test/engine_layout.modifier");
    blocks::BlockStruct asset = blocks::create(layout_type);
    blocks::BlockInstance row = blocks::add(asset, 1);
    const i32 list = blocks::get_field_index(asset, id("placements"));
    blocks::field_array_add(asset, row, list);
    blocks::BlockStruct child = blocks::field_value_at(asset, row, list, 0).as.object;
    blocks::BlockInstance c = blocks::get_instance_at(child, 0);
    blocks::field_set<double>(child, c, blocks::get_field_index(child, id("priority")), -1, 5.0);
    blocks::field_set<ID32>(child, c, blocks::get_field_index(child, id("phase")), -1, id("tick"));
    blocks::field_set<ID32>(child, c, blocks::get_field_index(child, id("stage")), -1, id("on"));
    const u32 previous = assets::get_handle(modifier_assets.asset_type, own);
    assets::set_handle(modifier_assets.asset_type, own, asset);
    modifier_assets.add(engine, {{"tick", "on", 2}});
    World w = create(id("world.modifier.test.own_layout"));
    modifier::get_blocks(w, own);
    modifier::get_blocks(w, engine);
    vn::Array<ID32> on(vn::default_allocator());
    get_phase_modifiers(w, id("tick"), id("on"), on);
    EXPECT("a placement of another layout is read by its field names: priority 5 after priority 2",
           on.count == 2 && on[0] == engine && on[1] == own);
    destroy(w);
    before_end();
    assets::set_handle(modifier_assets.asset_type, own, previous);
    blocks::destroy(asset);
  }

  // A phase a plugin adds comes after the world's own three; its lists take placements of the
  // types made after it.
  {
    ID32 late_type = id("vorn: world/test/phase_late.modifier"), ui_type = id("vorn: world/test/phase_ui.modifier");
    modifier_assets.add(ui_type, {{"ui", "before", 0}});
    modifier_assets.add(late_type, {{"late", "after", 0}});
    World w = create(id("world.modifier.test.phase"));
    const PhaseLists tick = create_phase(w, id("tick")), ui = create_phase(w, id("ui")), again = create_phase(w, id("ui"));
    vn::Array<ID32> phases(vn::default_allocator());
    get_phases(w, phases);
    EXPECT("create_phase appends a new phase once and hands out its three lists, the same each time",
           ui.name == id("ui") && ui.on && ui.before && ui.after && ui.on != ui.before && ui.before != ui.after &&
               again.name == ui.name && again.on == ui.on && again.before == ui.before && again.after == ui.after &&
               phases.count == 4 && phases[3] == id("ui"));
    EXPECT("an existing phase is handed out, not made again",
           tick.name == id("tick") && tick.on && tick.on != ui.on && tick.before != ui.before && phases[1] == id("tick"));
    const PhaseLists none = create_phase(w, 0), dead = create_phase(0, id("ui"));
    EXPECT("name 0 or a dead world: all zero", !none.name && !none.on && !dead.name && !dead.before && !dead.after);
    modifier::get_blocks(w, ui_type);
    modifier::get_blocks(w, late_type);
    vn::Array<ID32> listed(vn::default_allocator()), sorted(vn::default_allocator()), after(vn::default_allocator()),
        unknown(vn::default_allocator());
    get_phase_modifiers(w, id("ui"), id("before"), listed);
    get_phase_modifiers(w, id("late"), id("after"), after);
    get_phase_modifiers(w, id("late"), id("inside"), unknown);
    get_sorted_modifiers(w, sorted);
    EXPECT("the after list is read by its stage name; a stage of another name lists nothing",
           vn::array::index_of(after, late_type) >= 0 && unknown.count == 0);
    EXPECT("a type placed in the added phase is listed there and sorts after the late types",
           listed.count == 1 && listed[0] == ui_type && vn::array::index_of(sorted, late_type) >= 0 &&
               vn::array::index_of(sorted, ui_type) > vn::array::index_of(sorted, late_type));
    destroy(w);
    before_end();
  }

  // Delivery of one frame's events by type order: a body type before a joint type.
  ID32 body = id("vorn: world/test/body.modifier"), joint = id("vorn: world/test/joint.modifier");
  define(body, kDefinitionA);
  define(joint, kDefinitionA);
  modifier_assets.add(body, {{"tick", "on", 0}});
  modifier_assets.add(joint, {{"tick", "after", 0}});
  std::string trace;
  for (auto [type, letter] : {std::pair{body, 'B'}, std::pair{joint, 'J'}}) {
    char c = letter;
    modifier::on_attach(type, [&trace, c](World, blocks::BlockStruct, const EventSets& s) { trace += std::string("+") + c + std::to_string(s.count()); });
    modifier::on_detach(type, [&trace, c](World, blocks::BlockStruct, const EventSets& s) { trace += std::string("-") + c + std::to_string(s.count()); });
  }
  World w = create(id("world.modifier.test.runs"));
  Entity e1 = entity::create(w), e2 = entity::create(w);
  modifier_create(joint, e1);
  modifier_create(body, e1);
  modifier_create(body, e2);
  step_world(w);
  EXPECT("attaches made joint first are delivered body first", trace == "+B2+J1");
  vn::Array<ID32> attached(vn::default_allocator());
  modifier_get_attached(e1, attached);
  EXPECT("an entity's types are listed in type order, not creation order", letters_of(attached, {{'B', body}, {'J', joint}}) == "BJ");

  trace.clear();
  modifier_destroy(body, e1);
  modifier_destroy(joint, e1);
  modifier_destroy(body, e2);
  step_world(w);
  EXPECT("detaches made body first are delivered joint first; one type's keep their order", trace == "-J1-B2");

  trace.clear();
  modifier_create(joint, e2);
  modifier_destroy(body, e2);
  step_world(w);
  EXPECT("nothing to detach queues nothing", trace == "+J1");
  trace.clear();
  modifier_create(body, e1);
  step_world(w);
  trace.clear();
  modifier_create(body, e2);
  modifier_destroy(joint, e2);
  step_world(w);
  EXPECT("an attach before a detach stays first, whatever the type order", trace == "+B1-J1");
  trace.clear();
  modifier_destroy(body, e1);
  modifier_create(body, e1);
  step_world(w);
  EXPECT("one type destroyed and created again: the detach comes first, in its own batch", trace == "-B1+B1");
  destroy(w);
  before_end();
}

// --- lifecycle ----------------------------------------------------------------------------

void lifecycle_expects() {
  ScopedUniverse scope;
  if (!assets::initialized()) {
    VORN_SKIP("world.modifier", "expected types", "the asset module is not running");
    return;
  }
  ModifierAssets modifier_assets;
  const char* names[] = {"A", "B", "C", "D", "E", "F", "G"};
  ID32 t[7];
  std::string trace;
  for (u32 i = 0; i < 7; ++i) {
    t[i] = id((std::string("vorn: world/test/expects_") + names[i] + ".modifier").c_str());
    define(t[i], kDefinitionA);
    std::string letter = names[i];
    modifier::on_pre(t[i], [&trace, letter](World, blocks::BlockStruct, const EventSets&) { trace += letter; });
  }
  auto [A, B, C, D, E, F, G] = t;
  modifier_assets.add(A, {}, {B, C});  // A expects B and C
  modifier_assets.add(B, {}, {D});     // a diamond: B and C expect D
  modifier_assets.add(C, {}, {D});
  modifier_assets.add(E, {}, {F});     // a cycle: E, F, E
  modifier_assets.add(F, {}, {E});
  World w = create(id("world.modifier.test.expects"));

  Entity e = entity::create(w);
  std::vector<Entity> inited;
  test::LogCapture log(spdlog::level::warn);
  modifier_create(A, e, [&inited](const ModifierInitInfo& info) {
    if (info.valid) inited.push_back(info.entity);
  });
  EXPECT("expected types are created first, depth first, each once", trace == "DBCA");
  EXPECT("only the requested type sees the init", inited.size() == 1 && modifier::get_view(A, e).valid);
  {
    // A universe opened and ended meanwhile keeps its own record and leaves this one's.
    ScopedUniverse inner;
    World wi = create(id("world.modifier.test.expects.inner"));
    modifier_create(G, entity::create(wi));
    destroy(wi);
    before_end();
  }
  u32 created = modifier_take_created();
  u32 types = set::at(created, 0), entities = set::at(created, 1);
  EXPECT("the created record lists the call's instances, the requested type last",
          set::count(types) == 4 && set::at(types, 0) == D && set::at(types, 3) == A && set::at(entities, 3) == e);
  for (u32 i = 0; i < set::count(created); ++i) set::destroy(set::at(created, (i32)i));
  set::destroy(created);
  EXPECT("a diamond logs nothing", !log.has("expects itself"));

  trace.clear();
  Entity cyclic = entity::create(w);
  modifier_create(E, cyclic);
  EXPECT("a cycle is refused with one error naming the type met again, the rest is created",
          log.has("`vorn: world/test/expects_E.modifier` expects itself through a cycle") && trace == "FE" && modifier_has(E, cyclic) &&
              modifier_has(F, cyclic));

  trace.clear();
  step_world(w);
  WorldData* wd = get_data(w);
  modifier_create(A, e);
  EXPECT("creating a type the entity has adds nothing and queues nothing", trace.empty() && wd->_modifier_events.count == 0);
  created = modifier_take_created();
  EXPECT("and leaves the created record empty", set::count(set::at(created, 0)) == 0 && set::count(set::at(created, 1)) == 0);
  for (u32 i = 0; i < set::count(created); ++i) set::destroy(set::at(created, (i32)i));
  set::destroy(created);
  destroy(w);
  before_end();
}

// The pending-attach key, one input at a time: entities whose indices differ in bit 8 alone,
// and two pairs of modifier types on one entity, their ids apart in bit 8 alone (0x3219121e,
// 0x3219131e) and in bit 29 alone (0x847ca803, 0xa47ca803): an attach still pending for one
// leaves the other attached.
void attach_key_inputs() {
  // Every bit of the entity handle and of the type id alone moves the key.
  {
    const Entity e0 = 0x5a3c0f17u;
    const ID32 m0 = 0x847ca803u;
    std::string same;
    for (u32 bit = 0; bit < 32; ++bit) {
      if (attach_key((Entity)(e0 ^ (1u << bit)), m0) == attach_key(e0, m0)) same += "entity bit " + std::to_string(bit) + " ";
      if (attach_key(e0, (ID32)(m0 ^ (1u << bit))) == attach_key(e0, m0)) same += "type bit " + std::to_string(bit) + " ";
    }
    EXPECT("the pending-attach key moves with every bit of the entity and of the type alone " + same, same.empty());
  }
  ScopedUniverse scope;
  const ID32 a = id("vorn: world/test/key ctjgcm.modifier"), b = id("vorn: world/test/key peepyy.modifier");
  const ID32 c = id("vorn: world/test/key cyotbj.modifier"), top = id("vorn: world/test/key akidwc.modifier");
  for (ID32 t : {a, b, c, top}) define(t, kDefinitionA);
  World w = create(id("world.modifier.test.attach keys"));
  std::vector<Entity> made;
  for (i32 i = 0; i < 300; ++i) made.push_back(entity::create(w));
  Entity low = 0, high = 0;
  for (Entity e : made)
    for (Entity f : made)
      if ((e ^ f) == 0x100u && !low) low = e, high = f;
  const Entity other = made[7];
  modifier_create(a, low);
  modifier_create(a, other);
  modifier_create(c, other);
  step_world(w);
  modifier_create(a, high);
  modifier_create(b, other);
  modifier_create(top, other);
  EXPECT("types 0x100 and 0x20000000 apart", (a ^ b) == 0x100u && (c ^ top) == 0x20000000u);
  EXPECT("an attach pending on an entity 0x100 apart leaves the attached one attached",
         low && modifier_has_attached(a, low) && !modifier_has_attached(a, high));
  EXPECT("a pending attach of a type 0x100 apart leaves the other type attached",
         modifier_has_attached(a, other) && !modifier_has_attached(b, other));
  EXPECT("a pending attach of a type 0x20000000 apart leaves the other type attached",
         modifier_has_attached(c, other) && !modifier_has_attached(top, other));
  step_world(w);
  EXPECT("after the step every attach is done",
         modifier_has_attached(a, high) && modifier_has_attached(b, other) && modifier_has_attached(top, other));
  destroy(w);
  before_end();
}

// The resolve's detach key holds the whole type id and row handle: a detach of one type in a
// frame leaves the same slot's row of a type whose id differs from it in bit 31 alone
// (0x88618e76, 0x08618e76), the same handle; or in bit 0 alone (0x53751902, 0x53751903) when
// the first type's slot was reused 1,024 times, so its handle is the second's with bit 31 set.
void detach_key_type_bits() {
  struct Row {
    const char *first, *second;
    u32 type_bits, reuses, handle_bits;
  };
  for (Row r : {Row{"vorn: world/test/bit31.238098.modifier", "vorn: world/test/bit31.810216.modifier", 0x80000000u, 0, 0},
                Row{"vorn: world/test/bit0.115427.modifier", "vorn: world/test/bit0.56189.modifier", 1u, 1024, 0x80000000u}}) {
    ScopedUniverse scope;
    const ID32 a = id(r.first), b = id(r.second);
    for (ID32 t : {a, b}) define(t, kDefinitionA);
    World w = create(id("world.modifier.test.detach keys"));
    Entity e = entity::create(w);
    modifier_create(a, e);
    step_world(w);
    const blocks::BlockStruct a_block = modifier::get_blocks(w, a).data;
    if (r.reuses) blocks::set_instance_reuse_threshold(a_block, 0);
    for (u32 i = 0; i < r.reuses; ++i) {
      modifier_destroy(a, e);
      step_world(w);
      modifier_create(a, e);
      step_world(w);
    }
    const blocks::BlockInstance a_row = blocks::get_instance(a_block, e);
    modifier_destroy(a, e);
    modifier_create(b, e);
    const blocks::BlockInstance b_row = blocks::get_instance(modifier::get_blocks(w, b).data, e);
    step_world(w);
    const std::string row = std::string(r.first) + ": ";
    EXPECT(row + "the types and row handles differ in the bits meant",
           (a ^ b) == r.type_bits && (a & (r.handle_bits >> 31)) == 0 && b_row && a_row == (b_row | r.handle_bits));
    EXPECT(row + "a detach of one leaves the other's attach in the same frame", !modifier_has(a, e) && modifier_has_attached(b, e));
    destroy(w);
  }
}

// Two reloads pending in one frame: the first to run drops only its own type's left keys, also
// when the other's id is its own shifted by one bit (0x11498875 and 0x229310eb; 0x4b6a18e0 and
// 0x25b50c70), so the other's rows still come back.
void reload_pair_keys() {
  struct Pair {
    const char* first;
    const char* second;
  };
  for (Pair p : {Pair{"vorn: world/test/shr1.123000.modifier", "vorn: world/test/shr1.50065.modifier"},
                 Pair{"vorn: world/test/shl1.53322.modifier", "vorn: world/test/shl1.54433.modifier"}}) {
    ScopedUniverse scope;
    const ID32 first = id(p.first), second = id(p.second);
    for (ID32 t : {first, second}) define(t, kDefinitionA);
    World w = create(id("world.modifier.test.reload pair"));
    Entity e = entity::create(w);
    for (ID32 t : {first, second}) modifier_create(t, e);
    step_world(w);
    modifier_reload(w, first);
    modifier_reload(w, second);
    step_world(w);
    EXPECT(std::string("reloads of ") + p.first + " and " + p.second + " in one frame attach both again",
           (first == second >> 1 || first == second << 1) && modifier_has_attached(first, e) && modifier_has_attached(second, e));
    destroy(w);
  }
}

void lifecycle_states() {
  ScopedUniverse scope;
  ID32 type = id("vorn: world/test/states.modifier");
  define(type, kDefinitionA);
  World w = create(id("world.modifier.test.states"));
  std::vector<bool> attached_inside;
  std::string trace;
  modifier::on_attach(type, [&](World, blocks::BlockStruct, const EventSets& s) {
    for (u32 i = 0; i < s.count(); ++i) attached_inside.push_back(modifier_has_attached(type, (Entity)s.item((i32)i).entity));
    trace += "a" + std::to_string(s.count());
  });
  modifier::on_detach(type, [&](World, blocks::BlockStruct, const EventSets& s) {
    trace += "d" + std::to_string(s.count());
    for (u32 i = 0; i < s.count(); ++i)
      if (!entity::valid((Entity)s.item((i32)i).entity)) trace += "!";
  });
  std::vector<u32> pre_sets;  // every set a pre call was handed: its owner and its columns
  modifier::on_pre(type, [&](World, blocks::BlockStruct, const EventSets& s) {
    trace += "p" + std::to_string(s.count());
    pre_sets.push_back(s.owner);
    pre_sets.insert(pre_sets.end(), std::begin(s.columns), std::end(s.columns));
  });

  Entity e = entity::create(w);
  modifier_create(type, e);
  bool has_now = modifier_has(type, e), attached_now = modifier_has_attached(type, e);
  step_world(w);
  EXPECT("right after creating: has, not yet attached; inside the attach hook: attached",
          has_now && !attached_now && attached_inside == std::vector<bool>({true}) && modifier_has_attached(type, e));

  blocks::BlockStruct data = modifier::get_blocks(w, type).data;
  blocks::BlockInstance old_row = blocks::get_instance(data, e);
  trace.clear();
  modifier_destroy(type, e);
  bool between = modifier_has(type, e), counted = modifier_has(type, e, true);
  modifier_create(type, e);
  step_world(w);
  EXPECT("destroy then create in one frame: gone between the calls, the detach runs before the attach",
          !between && counted && modifier_has(type, e) && trace == "p1d1a1");
  EXPECT("and the entity keeps one row, the new one", blocks::instance_count(data) == 1 && blocks::get_instance(data, e) != old_row);

  // Re-created while a reload is pending: the replaced row is not kept for the recreation.
  Entity others[2] = {entity::create(w), entity::create(w)};
  for (Entity o : others) modifier_create(type, o);
  step_world(w);
  trace.clear();
  modifier_reload(w, type);
  modifier_destroy(type, e);
  modifier_create(type, e);
  step_world(w);
  EXPECT("a type re-created while its reload is pending leaves one row per entity", blocks::instance_count(data) == 3);
  // The new row is attached once; only the rows the reload detached come back.
  EXPECT("its hooks see three leave, the new row arrive, and the two others come back", trace == "p1d3a1p1p1a2");
  std::vector<Entity> owners;
  for (i32 i = 0; i < blocks::instance_count(data); ++i) owners.push_back(blocks::get_handle(data, blocks::get_instance_at(data, i)));
  EXPECT("each entity owns exactly one row",
          std::count(owners.begin(), owners.end(), e) == 1 && std::count(owners.begin(), owners.end(), others[0]) == 1);

  // Reloading three instances.
  trace.clear();
  ID32 reload = id("reload");
  u32 listener = on_register_system(w, [&trace, reload](World, ID32 kind, ID32) {
    if (kind == reload) trace += "r";
  });
  test::LogCapture log(spdlog::level::info);
  modifier_reload(w, type);
  step_world(w);
  EXPECT("a reload of three: three leave, the systems hear it, three pre calls, one attach run",
          trace == "d3rp1p1p1a3" && log.has("reloaded `vorn: world/test/states.modifier`, 3 attached again"));
  off_register_system(w, listener);

  // Destroying an entity detaches its modifiers; the resolve lifts its mark first, so its
  // detach hooks see it valid.
  trace.clear();
  entity::destroy(others[1]);
  step_world(w);
  EXPECT("destroying an entity detaches its types, the entity valid in its hooks, and removes its row",
          trace == "d1" && blocks::instance_count(data) == 2 && !entity::valid_handle(others[1]));
  modifier_destroy(type, others[1]);
  EXPECT("a destroyed entity answers no to every question", !modifier_has(type, others[1], true) && get_data(w)->_modifier_events.count == 0);
  destroy(w);
  before_end();
  bool freed = !pre_sets.empty();
  for (u32 set_handle : pre_sets) freed = freed && !set::valid(set_handle);
  EXPECT("the sets the pre calls were handed are freed with the world's modifiers", freed);
}

// A reload of a type: the rows it detached come back with their pre hooks, the "created" hook
// and the attach; a row whose entity is destroyed in the same frame does not come back.
void reload_attaches_again() {
  ScopedUniverse scope;
  ID32 type = id("vorn: world/test/reload_again.modifier");
  define(type, kDefinitionA);
  World w = create(id("world.modifier.test.reload_again"));
  std::vector<Entity> attached, pre;
  modifier::on_attach(type, [&attached](World, blocks::BlockStruct, const EventSets& s) {
    for (u32 i = 0; i < s.count(); ++i) attached.push_back((Entity)s.item((i32)i).entity);
  });
  modifier::on_pre(type, [&pre](World, blocks::BlockStruct, const EventSets& s) {
    for (u32 i = 0; i < s.count(); ++i) pre.push_back((Entity)s.item((i32)i).entity);
  });
  const PreCreatedHook saved = pre_created_hook();
  std::vector<std::vector<Entity>> created;
  set_pre_created_hook([&created, type] {
    u32 owner = modifier_take_created();
    u32 types = set::at(owner, 0), entities = set::at(owner, 1);
    std::vector<Entity> these;
    for (u32 i = 0; i < set::count(entities); ++i)
      if (set::at(types, (i32)i) == type) these.push_back(set::at(entities, (i32)i));
    created.push_back(these);
    for (u32 i = 0; i < set::count(owner); ++i) set::destroy(set::at(owner, (i32)i));
    set::destroy(owner);
  });
  Entity kept = entity::create(w), doomed = entity::create(w);
  modifier_create(type, kept);
  modifier_create(type, doomed);
  step_world(w);
  attached.clear();
  pre.clear();
  created.clear();

  modifier_reload(w, type);
  step_world(w);
  auto sorted = [](std::vector<Entity> v) {
    std::sort(v.begin(), v.end());
    return v;
  };
  const std::vector<Entity> both = sorted({kept, doomed});
  EXPECT("a reload attaches its rows again: each row's pre hook, one \"created\" call listing them, their attach",
         sorted(pre) == both && sorted(attached) == both && created.size() == 1 && sorted(created[0]) == both);
  attached.clear();
  pre.clear();
  created.clear();
  modifier_reload(w, type);
  entity::destroy(doomed);
  step_world(w);
  EXPECT("an entity destroyed in the reload's frame is not attached again; the other is",
         pre == std::vector<Entity>({kept}) && attached == std::vector<Entity>({kept}) && created.size() == 1 &&
             created[0] == std::vector<Entity>({kept}));
  set_pre_created_hook(saved);

  // The reload's line names its type, the rows attached again and the world by its text.
  {
    test::LogCapture log(spdlog::level::info);
    modifier_reload(w, type);
    step_world(w);
    EXPECT("the reload's line names its type, count and world",
           log.has("reloaded `vorn: world/test/reload_again.modifier`, 1 attached again, in world `world.modifier.test.reload_again`"));
  }
  destroy(w);
  before_end();
}

// --- views --------------------------------------------------------------------------------

const char kListDefinition[] =
    "block = { fields = [ { name = \"n\" type = \"number\" default = 0 tags = [] } { name = \"list\" type = \"[number]\" count = 0 default = [] "
    "tags = [] } ] }";

void views() {
  ScopedUniverse scope;
  ID32 type = id("vorn: world/test/view.modifier");
  define(type, kListDefinition);
  World w = create(id("world.modifier.test.view"));
  Entity e = entity::create(w), bare = entity::create(w);
  modifier_create(type, e);
  step_world(w);
  ModifierView view = modifier::get_view(type, e);
  ModifierView none = modifier::get_view(type, bare);
  EXPECT("a view holds the entity's world, block and row",
          view.valid && view.world == w && view.instance == blocks::get_instance(view.data, e) && view.entity == e);
  EXPECT("an entity without the type has a view that is not valid", !none.valid && none.world == w && none.instance == 0);
  entity::destroy(bare);
  ModifierView gone = modifier::get_view(type, bare);
  EXPECT("an invalid entity's view is all zero but the entity", gone.entity == bare && !gone.world && !gone.data && !gone.instance && !gone.valid);

  // A changed hook that walks its rows.
  std::vector<ID32> fields;
  modifier::on_changed(type, [&fields](World world, blocks::BlockStruct data, const EventSets& s) {
    ModifierInstView{world, data, s}.each_changed([&fields](Entity, const ModifierChangedItem& item) { fields.push_back(item.field); });
  });
  i32 list = blocks::get_field_index(view.data, id("list"));
  blocks::field_array_add(view.data, view.instance, list);
  blocks::field_array_add(view.data, view.instance, list);
  step_world(w);
  fields.clear();
  blocks::field_set<double>(view.data, view.instance, list, 1, 4.0);
  step_world(w);
  EXPECT("a change inside a list names the list, without element", fields.size() == 1 && fields[0] == id("list"));

  // A batch whose middle row has a path that does not resolve.
  EventSets sets = EventSets::make();
  ModifierInstViewItem row{e, 1, 0, ModifierEventType::change, 0, view.instance, 0, id("n"), blocks::events::field_set, 0, 0};
  sets.append(row);
  row.field_path = id("no such field");
  sets.append(row);
  row.field_path = id("list");
  sets.append(row);
  row.shared = 1;  // the type has no shared block: skipped quietly
  sets.append(row);
  std::vector<ID32> seen;
  test::LogCapture log(spdlog::level::err);
  ModifierInstView{w, view.data, sets}.each_changed([&seen](Entity, const ModifierChangedItem& item) { seen.push_back(item.field); });
  EXPECT("a row whose path does not resolve is logged and skipped, the rows after it still arrive",
          seen == std::vector<ID32>({id("n"), id("list")}) && log.has("invalid path `no such field`"));
  u32 rows = 0;
  ModifierInstView{w, view.data, sets}.each([&rows](const ModifierInstViewItem&) { rows += 1; });
  EXPECT("each visits every row", rows == 4);
  sets.destroy();

  // Runs of one field over two rows, broken by element paths: every row's path and field are
  // those of its own text (the path of a one-name run is kept from row to row).
  Entity e2 = entity::create(w);
  modifier_create(type, e2);
  step_world(w);
  const blocks::BlockInstance x2 = blocks::get_instance(view.data, e2);
  blocks::field_array_add(view.data, x2, list);
  struct Row {
    blocks::BlockInstance instance;
    const char* text;
  };
  const Row table[] = {{view.instance, "n"}, {x2, "n"},        {view.instance, "list.1"}, {x2, "n"},
                       {x2, "list.0"},       {view.instance, "list"}, {view.instance, "n"},  {x2, "list"}};
  EventSets runs = EventSets::make();
  for (const Row& t : table)
    runs.append(ModifierInstViewItem{blocks::get_handle(view.data, t.instance), 1, 0, ModifierEventType::change, 0,
                                     t.instance, 0, id(t.text), blocks::events::field_set, 0, 0});
  u32 matched = 0, visited = 0;
  ModifierInstView{w, view.data, runs}.each_changed([&](Entity, const ModifierChangedItem& item) {
    const Row& t = table[visited++];
    const blocks::BlockFieldPath want = blocks::field_path_from_cstr(view.data, t.instance, t.text);
    char* names = blocks::get_field_path_skip_array(want, view.data, t.instance);
    bool same = item.instance == t.instance && item.path.count == want.count && names && item.field == id(names);
    for (i32 k = 0; same && k < want.count; ++k)
      same = item.path.path[k].field_index == want.path[k].field_index &&
             memcmp(&item.path.path[k].array_id, &want.path[k].array_id, sizeof(blocks::BlockElementId)) == 0;
    free(names);
    matched += same ? 1 : 0;
  });
  EXPECT("runs of one field and element paths each resolve as their own text",
         visited == std::size(table) && matched == std::size(table));
  runs.destroy();
  destroy(w);
  before_end();
}

// A listener connected without a function is passed over; the others are still called.
void empty_listener() {
  ScopedUniverse scope;
  World w = create(id("world.modifier.test.empty_listener"));
  settle_own(w);
  std::string trace;
  const u32 empty = entity_on_event(w, EntityEventFn{});
  const u32 named = entity_on_event(w, [&trace](World, const vn::Array<EntityEventInfo>& events) {
    for (const EntityEventInfo& ev : events) trace += (char)('0' + ev.kind);
  });
  entity::create(w);
  test_support::settle_world(w);
  EXPECT("an entity event skips the empty listener and reaches the next (got \"" + trace + "\")", empty != 0 && trace == "1");
  entity_off_event(w, empty);
  entity_off_event(w, named);
}

void _vorn_test_register_world_modifier() {
  vorn::test::register_test("world", "modifier", run_reload_tests);
  vorn::test::register_test("world", "modifier.hooks", hooks_and_batches);
  vorn::test::register_test("world", "modifier.detach key", detach_key_type_bits);
  vorn::test::register_test("world", "modifier.reload pair", reload_pair_keys);
  vorn::test::register_test("world", "modifier.shared", shared_changes);
  vorn::test::register_test("world", "modifier.tick", ticks);
  vorn::test::register_test("world", "modifier.records", type_records);
  vorn::test::register_test("world", "modifier.type_order", type_order);
  vorn::test::register_test("world", "modifier.expects", lifecycle_expects);
  vorn::test::register_test("world", "modifier.lifecycle", lifecycle_states);
  vorn::test::register_test("world", "modifier.attach_keys", attach_key_inputs);
  vorn::test::register_test("world", "modifier.reload_again", reload_attaches_again);
  vorn::test::register_test("world", "modifier.views", views);
  vorn::test::register_test("world", "events.listeners", listeners);
  vorn::test::register_test("world", "events.published", published_modifier_events);
  vorn::test::register_test("world", "events.empty listener", empty_listener);
}
VORN_TEST_REGISTRAR(_vorn_test_register_world_modifier);

}}  // namespace VORN_UNIT

}  // namespace vorn::world::modifier_test
