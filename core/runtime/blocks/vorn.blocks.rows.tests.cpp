// Blocks suite: the row writer against the calls it stands for (values, marks, element ids,
// change counter, events and history), quiet and heard blocks, over refilled frames; the bulk
// row add against single adds; quiet rows against field writes; kept instances against the
// map; clears of plain and array rows; array cells over many frames of edits against a plain
// model.

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/blocks/vorn.blocks.generation.h"
#include "core/runtime/blocks/vorn.blocks.internal.h"
#include "core/runtime/blocks/vorn.blocks.tests.h"
#include "core/runtime/vorn.runtime.h"
#include "core/runtime/test/vorn.test.support.h"

namespace vorn::test::blocks_suite {

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("blocks");

using namespace vorn;
using namespace vorn::blocks;
using vorn::test::LogCapture;
using vorn::test::blocks_fixture::Scope;

namespace {

// "points" has room for one element and no defaults; "pair" room for two and two defaults.
constexpr char kRowsType[] =
    "block = { fields = [\n"
    "  { name = \"kind\" type = \"id32\" }\n"
    "  { name = \"n\" type = \"number\" default = 2 }\n"
    "  { name = \"v\" type = \"float3\" default = [1 2 3] }\n"
    "  { name = \"a\" type = \"asset\" }\n"
    "  { name = \"points\" type = \"[f64vec3]\" }\n"
    "  { name = \"pair\" type = \"[number]\" count = 2 default = [5 6] }\n"
    "] }\n";

struct Rng {
  u32 s;
  u32 next() { return s = s * 1664525u + 1013904223u; }
  i32 below(i32 n) { return (i32)((next() >> 8) % (u32)n); }
};

// One row's content; `odd` rows also try the writes a block refuses or warns about.
struct RowContent {
  ID32 kind;
  f64 n;
  glm::vec3 v;
  std::vector<glm::dvec3> points;
  std::vector<f64> pair;
  bool odd;
};

RowContent make_row(Rng& r) {
  RowContent c;
  c.kind = strings::add(r.below(2) ? "begin" : "active");
  c.n = r.below(1000) * 0.25;
  c.v = glm::vec3((f32)r.below(9), (f32)r.below(9), 0.5f);
  for (i32 i = 0, k = r.below(5); i < k; ++i) c.points.push_back(glm::dvec3(r.below(100), -r.below(100), i));
  for (i32 i = 0, k = r.below(4); i < k; ++i) c.pair.push_back(r.below(50));
  c.odd = r.below(4) == 0;
  return c;
}

struct Fields {
  i32 kind, n, v, a, points, pair;
  explicit Fields(BlockStruct b)
      : kind(get_field_index(b, strings::add("kind"))), n(get_field_index(b, strings::add("n"))), v(get_field_index(b, strings::add("v"))),
        a(get_field_index(b, strings::add("a"))), points(get_field_index(b, strings::add("points"))),
        pair(get_field_index(b, strings::add("pair"))) {}
};

// The calls the writer stands for.
void write_by_calls(BlockStruct b, const Fields& f, const RowContent& c, bool unmarked) {
  const BlockInstance x = add(b);
  if (unmarked) set_transient(b, x, true, false, true);
  field_set<ID32>(b, x, f.kind, -1, c.kind);
  field_set<f64>(b, x, f.n, -1, c.n);
  if (c.odd) {
    field_set<u32>(b, x, f.a, -1, 7u);   // accepted with a warning
    field_set<f64>(b, x, f.kind, -1, 1.0);  // refused: the wrong type
  }
  field_set<glm::vec3>(b, x, f.v, -1, c.v);
  field_array_resize(b, x, f.points, (i32)c.points.size());
  for (i32 i = 0; i < (i32)c.points.size(); ++i) field_set<glm::dvec3>(b, x, f.points, i, c.points[(size_t)i]);
  field_array_resize(b, x, f.pair, (i32)c.pair.size());
  for (i32 i = 0; i < (i32)c.pair.size(); ++i) field_set<f64>(b, x, f.pair, i, c.pair[(size_t)i]);
  if (unmarked) set_transient(b, x, false, false, true);
}

void write_by_writer(RowWriter& w, const Fields& f, const RowContent& c) {
  w.add();
  w.set<ID32>(f.kind, c.kind);
  w.set<f64>(f.n, c.n);
  if (c.odd) {
    w.set<u32>(f.a, 7u);
    w.set<f64>(f.kind, 1.0);
    w.set<f64>(-1, 1.0);  // skipped
  }
  w.set<glm::vec3>(f.v, c.v);
  w.set_array<glm::dvec3>(f.points, c.points.data(), (i32)c.points.size());
  w.set_array<f64>(f.pair, c.pair.data(), (i32)c.pair.size());
  w.end();
}

std::string hex(const u8* p, i32 n) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (i32 i = 0; i < n; ++i) s += digits[p[i] >> 4], s += digits[p[i] & 15];
  return s;
}

// Every row as text: handle, span, and per field its marks and value (per element for an
// array: value, id, order, mark; with its count, cleared flag and whether it spilled).
std::string dump(BlockStruct b) {
  std::string out;
  BlockStructData* d = get_internal_data(b);
  for (i32 i = 0; i < instance_count(b); ++i) {
    const BlockInstance x = get_instance_at(b, i);
    out += "row " + std::to_string(i) + " handle " + std::to_string(get_handle(b, x)) + (get_transient(b, x) ? " span" : "");
    for (i32 f = 0; f < field_count(b); ++f) {
      const i32 size = type_size(field_type(b, f));
      out += " | " + std::to_string((int)field_get_modified(b, x, f)) + "/" + std::to_string((int)field_get_modified_kind(b, x, f));
      if (!field_is_array(b, f)) {
        out += " " + hex(field_value(b, x, f).as.bytes, size);
        continue;
      }
      const FSView* v = (const FSView*)detail::cell_at(d, f, instance_row(b, x));
      out += " n" + std::to_string(field_array_count(b, x, f)) + (field_array_get_cleared(b, x, f) ? " cleared" : "") +
             (v->heap ? " heap" : "");
      for (i32 e = 0; e < field_array_count(b, x, f); ++e)
        out += " [" + hex(field_value_at(b, x, f, e).as.bytes, size) + " " + field_array_get_element_id(b, x, f, e).id + " " +
               std::to_string(field_array_get_element_order(b, x, f, e)) + " " +
               std::to_string((int)field_get_modified_kind_at(b, x, f, e)) + "]";
    }
    out += "\n";
  }
  return out;
}

struct Heard {
  std::vector<std::string> events;
};

}  // namespace

// A table of blocks (quiet; listened to; recording; each with and without the ignored span,
// under both write kinds; defaults whose second element carries the third position's id),
// three frames each: the writer leaves what the calls leave.
void row_writer() {
  Scope scope;
  const ID32 type = strings::add("vorn: blocks/test/rows");
  EXPECT("the rows type defines", define(type, kRowsType, sizeof(kRowsType) - 1) != 0);
  struct Case {
    const char* name;
    bool unmarked, listen, history;
    BlockFieldModifiedKind kind;
    bool moved_id = false;
  };
  const Case cases[] = {
      {"quiet", false, false, false, BlockFieldModifiedKind::live},
      {"quiet, unmarked", true, false, false, BlockFieldModifiedKind::live},
      {"quiet, unmarked, set kind", true, false, false, BlockFieldModifiedKind::set},
      {"listened to", false, true, false, BlockFieldModifiedKind::live},
      {"listened to, unmarked", true, true, false, BlockFieldModifiedKind::live},
      {"recording", false, false, true, BlockFieldModifiedKind::live},
      {"recording, unmarked", true, false, true, BlockFieldModifiedKind::set},
      {"quiet, a default element holding a later position's id", false, false, false, BlockFieldModifiedKind::live, true},
  };
  for (const Case& k : cases) {
    const BlockFieldModifiedKind kind_before = current_write_kind();
    set_write_kind(k.kind);
    BlockStruct by_calls = create(type), by_writer = create(type);
    Heard heard[2];
    for (i32 side = 0; side < 2; ++side) {
      BlockStruct b = side == 0 ? by_calls : by_writer;
      if (k.moved_id) field_array_set_element_id(b, 0, Fields(b).pair, 1, element_id_for(2));
      if (k.history) set_record_history(b, true);
      if (k.listen)
        listen(b, [&heard, side](ID32 event, BlockStruct, BlockInstance instance, const char* path, u64, ID32, bool transient) {
          heard[side].events.push_back(std::to_string(event) + " " + std::to_string(instance) + " " + path + (transient ? " t" : ""));
        });
    }
    const Fields f(by_calls);
    bool same_rows = true, same_counter = true, same_logs = true;
    for (i32 frame = 0; frame < 3; ++frame) {
      clear(by_calls);
      clear(by_writer);
      Rng r{(u32)(frame * 7919 + 17)};
      std::vector<RowContent> rows;
      for (i32 i = 0, n = 20 + frame * 15; i < n; ++i) rows.push_back(make_row(r));
      u64 start = get_current_change_id();
      std::string calls_log, writer_log;
      {
        LogCapture log(spdlog::level::trace, true);
        for (const RowContent& c : rows) write_by_calls(by_calls, f, c, k.unmarked);
        calls_log = log.text();
      }
      const u64 calls_changes = get_current_change_id() - start;
      start = get_current_change_id();
      {
        LogCapture log(spdlog::level::trace, true);
        RowWriter w(by_writer, k.unmarked);
        for (const RowContent& c : rows) write_by_writer(w, f, c);
        writer_log = log.text();
      }
      same_counter &= get_current_change_id() - start == calls_changes;
      same_logs &= !calls_log.empty() && calls_log == writer_log;
      const std::string a = dump(by_calls), b = dump(by_writer);
      same_rows &= !a.empty() && a == b;
      if (a != b) spdlog::info("row writer case `{}` frame {}:\ncalls:\n{}writer:\n{}", k.name, frame, a, b);
    }
    vorn::frame::flush_tick_queue();
    const std::string label = std::string(" (") + k.name + ")";
    EXPECT(("rows, marks, element ids and orders match the calls" + label).c_str(), same_rows);
    EXPECT(("the change counter moves as far as by the calls" + label).c_str(), same_counter);
    EXPECT(("refused and warned writes log as the calls do" + label).c_str(), same_logs);
    if (k.listen)
      EXPECT(("listeners hear the same changes" + label).c_str(), !heard[0].events.empty() && heard[0].events == heard[1].events);
    if (k.history) {
      const BlockStructData* a = get_internal_data(by_calls);
      const BlockStructData* b = get_internal_data(by_writer);
      bool same = a->history.count == b->history.count && a->history.count > 0;
      for (u64 i = 0; same && i < a->history.count; ++i) {
        const BlockFieldPath& p = a->history.items[i].path;
        const BlockFieldPath& q = b->history.items[i].path;
        same = p.count == q.count;
        for (i32 e = 0; same && e < p.count; ++e)
          same = p.path[e].field_index == q.path[e].field_index && memcmp(p.path[e].array_id.id, q.path[e].array_id.id, 7) == 0;
      }
      EXPECT(("history records the same changes" + label).c_str(), same);
    }
    destroy(by_calls);
    destroy(by_writer);
    set_write_kind(kind_before);
  }
  {
    // A stale row and an invalid block: refused with the calls' lines, nothing written.
    BlockStruct b = create(type);
    RowWriter w(b, true);
    LogCapture log(spdlog::level::trace);
    const BlockInstance x = w.add();
    remove(b, x);
    w.set<f64>(Fields(b).n, 3.0);
    EXPECT("a write to a removed row is refused with the call's line", log.has("not live") && instance_count(b) == 0);
    destroy(b);
    RowWriter gone(b, false);
    EXPECT("a writer on a destroyed block adds nothing", gone.add() == 0 && log.has("not a live block"));
  }
  {
    // A value for a list field and a list for a plain field: refused, the row's defaults kept.
    BlockStruct b = create(type);
    const Fields f(b);
    RowWriter w(b);
    LogCapture log(spdlog::level::trace);
    const BlockInstance x = w.add();
    const f64 two[] = {4.0, 5.0};
    w.set<f64>(f.pair, 9.0);
    w.set_array<f64>(f.n, two, 2);
    w.end();
    EXPECT("a writer keeps each field's kind: the list and the number keep their defaults",
           field_array_count(b, x, f.pair) == 2 && field_get<f64>(b, x, f.pair, 0) == 5.0 &&
               field_get<f64>(b, x, f.pair, 1) == 6.0 && field_get<f64>(b, x, f.n) == 2.0);
    destroy(b);
  }
  {
    // A list written over a row whose first default element was removed: element 0 now holds
    // position 1's id, so the written elements take ids no other element has.
    BlockStruct b = create(type);
    const Fields f(b);
    RowWriter w(b);
    const BlockInstance x = w.add();
    field_array_remove(b, x, f.pair, 0);
    const f64 three[] = {1.0, 2.0, 3.0};
    w.set_array<f64>(f.pair, three, 3);
    w.end();
    bool distinct = field_array_count(b, x, f.pair) == 3;
    for (i32 i = 0; i < 3; ++i)
      for (i32 j = i + 1; j < 3; ++j)
        distinct &= !element_id_equal(field_array_get_element_id(b, x, f.pair, i), field_array_get_element_id(b, x, f.pair, j));
    EXPECT("a list a writer grows after a removal gives each element an id of its own", distinct && field_get<f64>(b, x, f.pair, 2) == 3.0);
    destroy(b);
  }
}

// A table of blocks — empty, with hidden rows that cover the batch or only part of it, with
// live rows before, growing past their room, under caller handles (zeros and a repeat among
// them), listened to, recording history — each given n adds on one block and one add_rows on
// a twin: the same rows, instances, handles, capacity and history, and a moved generation.
void bulk_row_add() {
  Scope scope;
  const ID32 type = strings::add("vorn: blocks/test/rows");
  EXPECT("the rows type defines", define(type, kRowsType, sizeof(kRowsType) - 1) != 0);
  struct Case {
    const char* name;
    i32 hidden, live, n;
    bool handles, listen, history;
  };
  const Case cases[] = {
      {"empty block, one row", 0, 0, 1, false, false, false},
      {"empty block, growth past the room", 0, 0, 300, false, false, false},
      {"hidden rows cover the batch", 50, 0, 30, false, false, false},
      {"hidden rows, then growth", 20, 5, 60, false, false, false},
      {"caller handles", 10, 3, 40, true, false, false},
      {"listened to", 8, 2, 20, true, true, false},
      {"recording history", 8, 2, 20, true, false, true},
      {"no rows", 4, 2, 0, false, false, false},
  };
  for (const Case& k : cases) {
    BlockStruct by_adds = create(type), by_bulk = create(type);
    const Fields f(by_adds);
    std::vector<u32> handles;
    for (i32 i = 0; i < k.n; ++i) handles.push_back(i % 7 == 3 ? 0u : i == 9 ? 1000u + 2 : 1000u + (u32)i);
    i32 heard[2] = {0, 0};
    for (i32 side = 0; side < 2; ++side) {
      BlockStruct b = side == 0 ? by_adds : by_bulk;
      for (i32 i = 0; i < k.hidden; ++i) field_set<f64>(b, add(b), f.n, -1, 40.0 + i);
      clear(b);
      for (i32 i = 0; i < k.live; ++i) field_set<f64>(b, add(b, 500 + i), f.n, -1, 9.0);
      if (k.history) set_record_history(b, true);
      if (k.listen) listen(b, [&heard, side](ID32, BlockStruct, BlockInstance, const char*, u64, ID32, bool) { heard[side] += 1; });
    }
    const u64 before = generation(by_bulk);
    const u64 history_before = get_internal_data(by_bulk)->history.count;
    for (i32 i = 0; i < k.n; ++i) add(by_adds, k.handles ? handles[(u64)i] : 0u);
    const AddedRows added = add_rows(by_bulk, k.n, k.handles ? handles.data() : nullptr);
    vorn::frame::flush_tick_queue();
    const std::string label = std::string(" (") + k.name + ")";
    EXPECT(("the new rows follow the live ones" + label).c_str(), added.first == k.live + 1 && added.count == k.n);
    bool same_instances = instance_count(by_adds) == instance_count(by_bulk);
    for (i32 i = 0; same_instances && i < instance_count(by_adds); ++i)
      same_instances = get_instance_at(by_adds, i) == get_instance_at(by_bulk, i) && instance_row(by_bulk, get_instance_at(by_bulk, i)) == i + 1;
    for (u32 h : handles) same_instances &= get_instance(by_adds, h) == get_instance(by_bulk, h);
    EXPECT(("the same instances, rows and caller handles as the adds" + label).c_str(), same_instances);
    const std::string a = dump(by_adds), b = dump(by_bulk);
    EXPECT(("the new rows hold the defaults, unmarked, as the adds leave them" + label).c_str(), a == b);
    if (a != b) spdlog::info("bulk add case `{}`:\nadds:\n{}bulk:\n{}", k.name, a, b);
    EXPECT(("the same capacity" + label).c_str(), instance_capacity(by_adds) == instance_capacity(by_bulk));
    if (k.n > 0) EXPECT(("the generation moves" + label).c_str(), generation(by_bulk) != before);
    const u64 history = get_internal_data(by_bulk)->history.count;
    EXPECT(("history records one creation per row, as the adds" + label).c_str(),
           history == get_internal_data(by_adds)->history.count && history - history_before == (k.history ? (u64)k.n : 0u));
    if (k.listen) EXPECT(("listeners hear what they hear of the adds" + label).c_str(), heard[0] == heard[1]);
    destroy(by_adds);
    destroy(by_bulk);
  }
  {
    BlockStruct b = create(type);
    destroy(b);
    LogCapture log(spdlog::level::trace);
    const AddedRows none = add_rows(b, 3);
    EXPECT("a destroyed block takes no rows, with the add's line", none.first == 0 && none.count == 0 && log.has("not a live block"));
  }
}

// Quiet rows: none where anyone but the one listener named would hear a write, or where a
// write would go unmarked (a table of blocks); where there is one, writes of its plain cells
// leave what field_set_bytes leaves on a twin (values, marks of both write kinds, the change
// counter, a moved generation) while the listener hears nothing.
void quiet_rows() {
  Scope scope;
  const ID32 type = strings::add("vorn: blocks/test/rows");
  EXPECT("the rows type defines", define(type, kRowsType, sizeof(kRowsType) - 1) != 0);
  const ID32 holder_type = strings::add("vorn: blocks/test/quiet_holder");
  const char holder[] = "block = { types = [ { name = \"Inner\" fields = [ { name = \"v\" type = \"float3\" } ] } ]\n"
                        "  fields = [ { name = \"inner\" type = \".Inner\" } ] }\n";
  EXPECT("the holder type defines", define(holder_type, holder, sizeof(holder) - 1) != 0);
  auto nothing = [](ID32, BlockStruct, BlockInstance, const char*, u64, ID32, bool) {};
  struct Refusal {
    const char* name;
    bool second_listener, name_none, history, span, removed, child;
  };
  const Refusal refusals[] = {
      {"no listener named", false, true, false, false, false, false},
      {"a second listener", true, false, false, false, false, false},
      {"recording history", false, false, true, false, false, false},
      {"a row in an ignored span", false, false, false, true, false, false},
      {"a removed row", false, false, false, false, true, false},
      {"a block in an object field", false, false, false, false, false, true},
  };
  for (const Refusal& k : refusals) {
    BlockStruct owner = k.child ? create(holder_type) : create(type);
    BlockStruct b = owner;
    BlockInstance x = add(owner);
    if (k.child) {
      b = field_value(owner, x, get_field_index(owner, strings::add("inner"))).as.object;
      x = get_instance_at(b, 0);
    }
    const u32 listener = listen(b, nothing);
    if (k.second_listener) listen(b, nothing);
    if (k.history) set_record_history(b, true);
    if (k.span) set_transient(b, x, true, false, true);
    if (k.removed) remove(b, x);
    EXPECT((std::string("no quiet row: ") + k.name).c_str(), !quiet_row(b, x, k.name_none ? 0u : listener));
    destroy(owner);
  }

  const BlockFieldModifiedKind kind_before = current_write_kind();
  BlockStruct quiet = create(type), twin = create(type);
  const Fields f(quiet);
  i32 heard = 0;
  const u32 listener = listen(quiet, [&heard](ID32, BlockStruct, BlockInstance, const char*, u64, ID32, bool) { heard += 1; });
  std::vector<BlockInstance> rows;
  for (i32 i = 0; i < 4; ++i) {
    rows.push_back(add(quiet));
    add(twin);
  }
  vorn::frame::flush_tick_queue();
  heard = 0;
  bool all_offered = true, counted = true, generations = true;
  for (BlockFieldModifiedKind kind : {BlockFieldModifiedKind::live, BlockFieldModifiedKind::set}) {
    set_write_kind(kind);
    for (i32 i = 0; i < 4; ++i) {
      const QuietRow row = quiet_row(quiet, rows[(size_t)i], listener);
      all_offered &= (bool)row;
      const f64 n = 10.0 * i + (f64)kind;
      const glm::vec3 v((f32)i, 0.5f, -2.0f * (f32)kind);
      const u64 before = get_current_change_id(), generation_before = generation(quiet);
      row.set(f.n, BlockFieldType::number, &n);
      if (i % 2) row.set(f.v, BlockFieldType::float3, &v);
      counted &= get_current_change_id() - before == (i % 2 ? 2u : 1u);
      generations &= generation(quiet) != generation_before;
      const BlockInstance t = get_instance_at(twin, i);
      field_set_bytes(twin, t, f.n, -1, &n, sizeof n);
      if (i % 2) field_set_bytes(twin, t, f.v, -1, &v, sizeof v);
    }
  }
  set_write_kind(kind_before);
  vorn::frame::flush_tick_queue();
  EXPECT("each live row of a block with one listener is offered", all_offered);
  EXPECT("the quiet writes leave the values and marks the field writes leave", dump(quiet) == dump(twin));
  EXPECT("each quiet write takes one change index, and moves the generation", counted && generations);
  EXPECT("the listener hears none of them", heard == 0);
  const QuietRow row = quiet_row(quiet, rows[0], listener);
  const f64 n = 1.0;
  const glm::vec3 v(1.0f);
  EXPECT("a cell is read in place, of its own type only",
         row.cell(f.n, BlockFieldType::number) != nullptr && row.cell(f.v, BlockFieldType::float3) != nullptr &&
             row.cell(f.v, BlockFieldType::f32vec3) == nullptr && row.cell(f.n, BlockFieldType::float3) == nullptr);
  const std::string before = dump(quiet);
  const bool refused = !row.cell(f.kind, BlockFieldType::id32) && !row.set(f.kind, BlockFieldType::id32, &n) &&
                       !row.cell(f.points, BlockFieldType::f64vec3) && !row.set(f.points, BlockFieldType::f64vec3, &v) &&
                       !row.set(f.v, BlockFieldType::number, &n) && !row.set(-1, BlockFieldType::number, &n) &&
                       !row.set(field_count(quiet), BlockFieldType::number, &n);
  EXPECT("text, array, mistyped and missing fields are refused, with nothing written", refused && dump(quiet) == before);
  destroy(quiet);
  destroy(twin);
}

// find_instance with an instance kept from an earlier lookup, against the map lookup, after
// each change that moves, frees, reuses or re-maps rows, and in a block made again.
void kept_instances() {
  Scope scope;
  const ID32 type = strings::add("vorn: blocks/test/rows");
  EXPECT("the rows type defines", define(type, kRowsType, sizeof(kRowsType) - 1) != 0);
  enum Change { kNothing, kEarlierRemoved, kRemoved, kRemovedSlotTaken, kRemovedAddedAgain, kCleared, kClearedSlotTaken,
                kClearedReordered, kHandleGiven, kSecondRow, kBlockMadeAgain };
  const struct {
    const char* name;
    Change change;
  } cases[] = {{"nothing changed", kNothing},
               {"an earlier row removed (its row moves)", kEarlierRemoved},
               {"its row removed", kRemoved},
               {"its row removed and the slot taken by another handle", kRemovedSlotTaken},
               {"its row removed and added again", kRemovedAddedAgain},
               {"the block cleared", kCleared},
               {"the block cleared and its row taken by another handle", kClearedSlotTaken},
               {"the block cleared and the rows added in another order", kClearedReordered},
               {"its handle given to another row", kHandleGiven},
               {"a second row added under its handle", kSecondRow},
               {"the block made again", kBlockMadeAgain}};
  const u32 handles[3] = {101, 102, 103};
  for (const auto& k : cases) {
    BlockStruct b = create(type);
    BlockInstance x[3];
    for (i32 i = 0; i < 3; ++i) x[i] = add(b, handles[i]);
    const u32 h = k.change == kEarlierRemoved ? 103 : k.change == kClearedSlotTaken || k.change == kClearedReordered ? 101 : 102;
    const BlockInstance kept = find_instance(b, h, 0);
    switch (k.change) {
      case kNothing: break;
      case kEarlierRemoved: remove(b, x[0]); break;
      case kRemoved: remove(b, x[1]); break;
      case kRemovedSlotTaken: remove(b, x[1]), add(b, 104); break;
      case kRemovedAddedAgain: remove(b, x[1]), add(b, 102); break;
      case kCleared: clear(b); break;
      case kClearedSlotTaken: clear(b), add(b, 104); break;
      case kClearedReordered: clear(b), add(b, 103), add(b, 102), add(b, 101); break;
      case kHandleGiven: set_handle(b, x[0], 102); break;
      case kSecondRow: add(b, 102); break;
      case kBlockMadeAgain:
        destroy(b);
        b = create(type);
        add(b, 102), add(b, 103), add(b, 101);
        break;
    }
    const BlockInstance found = find_instance(b, h, kept);
    EXPECT((std::string("a kept instance finds what the map finds: ") + k.name).c_str(),
           kept != 0 && found == get_instance(b, h) && (k.change > kEarlierRemoved || found == kept));
    destroy(b);
  }
}

// A clear, for a block of plain values (reset column by column) and one with array fields (row
// by row): the rows leave with their handles, the block's generation is the latest given, and
// a refill takes the rows back in order, with the defaults, unmarked, under the new handles.
void cleared_rows() {
  Scope scope;
  const ID32 rows_type = strings::add("vorn: blocks/test/rows");
  EXPECT("the rows type defines", define(rows_type, kRowsType, sizeof(kRowsType) - 1) != 0);
  const ID32 plain_type = strings::add("vorn: blocks/test/plain_rows");
  const char plain[] = "block = { fields = [ { name = \"kind\" type = \"id32\" } { name = \"n\" type = \"number\" default = 2 }\n"
                       "  { name = \"v\" type = \"float3\" default = [1 2 3] } ] }\n";
  EXPECT("the plain type defines", define(plain_type, plain, sizeof(plain) - 1) != 0);
  for (const auto& [name, type] : {std::pair<const char*, ID32>{"plain values", plain_type}, {"with array fields", rows_type}}) {
    BlockStruct b = create(type);
    const Fields f(b);
    std::vector<BlockInstance> rows;
    for (u32 h = 7; h <= 9; ++h) {
      const BlockInstance x = add(b, h);
      field_set<double>(b, x, f.n, -1, 10.0 * h);
      field_set<glm::vec3>(b, x, f.v, -1, glm::vec3((f32)h));
      rows.push_back(x);
    }
    const u64 before = last_generation();
    clear(b);
    bool gone = instance_count(b) == 0;
    for (u32 h = 7; h <= 9; ++h) gone &= get_instance(b, h) == 0 && !valid_instance(b, rows[h - 7]);
    const bool latest = generation(b) == last_generation() && generation(b) > before;
    bool refilled = true;
    for (u32 h = 10; h <= 12; ++h) {
      const BlockInstance x = add(b, h);
      refilled &= x == rows[h - 10] && get_instance(b, h) == x && get_handle(b, x) == h && field_get<double>(b, x, f.n, -1) == 2.0 &&
                  field_get<glm::vec3>(b, x, f.v, -1) == glm::vec3(1, 2, 3) && field_get_modified(b, x, f.n) == BlockFieldModified::none &&
                  field_get_modified(b, x, f.v) == BlockFieldModified::none;
    }
    EXPECT((std::string("a clear drops the rows and their handles: ") + name).c_str(), gone);
    EXPECT((std::string("a clear leaves the block at the latest generation: ") + name).c_str(), latest);
    EXPECT((std::string("a refill reads defaults, unmarked, under its handles: ") + name).c_str(), refilled);
    destroy(b);
  }
}

// One array as a plain model holds it: values (x only for numbers), ids, orders, removed ids.
struct ModelArray {
  std::vector<glm::dvec3> values;
  std::vector<std::string> ids, removed;
  std::vector<i32> orders;
};
using ModelRow = std::vector<ModelArray>;  // per array field

std::string id_text(const BlockElementId& id) { return std::string(id.id, strnlen(id.id, 6)); }

// What the block holds for one row, read through the public calls (removed ids from the cell).
ModelRow read_row(BlockStruct b, BlockInstance x, const std::vector<i32>& fields) {
  ModelRow row;
  for (i32 f : fields) {
    ModelArray a;
    const bool numbers = field_type(b, f) == BlockFieldType::number;
    for (i32 e = 0, n = field_array_count(b, x, f); e < n; ++e) {
      a.values.push_back(numbers ? glm::dvec3(field_get<f64>(b, x, f, e), 0, 0) : field_get<glm::dvec3>(b, x, f, e));
      a.ids.push_back(id_text(field_array_get_element_id(b, x, f, e)));
      a.orders.push_back(field_array_get_element_order(b, x, f, e));
    }
    const FSView* v = (const FSView*)detail::cell_at(get_internal_data(b), f, instance_row(b, x));
    for (const BlockElementId& id : *v->removed_id) a.removed.push_back(id_text(id));
    row.push_back(a);
  }
  return row;
}

bool same_row(const ModelRow& a, const ModelRow& b, bool with_removed = true) {
  bool same = a.size() == b.size();
  for (size_t f = 0; same && f < a.size(); ++f)
    same = a[f].values == b[f].values && a[f].ids == b[f].ids && a[f].orders == b[f].orders &&
           (!with_removed || a[f].removed == b[f].removed);
  return same;
}

// Array cells over many frames — refilled after a clear, grown past their inline room and shrunk
// back, cleared, swapped, rows removed (the last row moves into the gap), trimmed, duplicated —
// hold what a plain model of the same calls holds.
void array_cells_across_frames() {
  Scope scope;
  const ID32 type = strings::add("vorn: blocks/test/rows");
  if (!has_block(type)) EXPECT("the rows type defines", define(type, kRowsType, sizeof(kRowsType) - 1) != 0);
  BlockStruct b = create(type);
  const Fields names(b);
  const std::vector<i32> fields = {names.points, names.pair};
  const ModelRow defaults = read_row(b, 0, fields);
  std::map<BlockInstance, ModelRow> model;
  Rng r{4242};
  bool same = true, grew = false, spilled_back = false;
  i32 steps = 0;
  auto add_element = [](ModelArray& a, const glm::dvec3& value) {
    const i32 index = (i32)a.ids.size();
    std::string id = id_text(element_id_for(index));
    for (i32 k = 1; std::find(a.ids.begin(), a.ids.end(), id) != a.ids.end(); ++k) id = id_text(element_id_for(index + k));
    a.values.push_back(value);
    a.ids.push_back(id);
    a.orders.push_back(index);
  };
  for (i32 frame = 0; frame < 24; ++frame) {
    if (frame % 3 == 0) {
      clear(b);
      model.clear();
    }
    if (frame % 8 == 7) trim(b);
    for (i32 i = 0, n = r.below(6); i < n; ++i) model[add(b)] = defaults;
    for (i32 op = 0, n = (i32)model.size() * 3; op < n && !model.empty(); ++op, ++steps) {
      auto it = model.begin();
      std::advance(it, r.below((i32)model.size()));
      const BlockInstance x = it->first;
      const i32 which = r.below(2);
      const i32 f = fields[(size_t)which];
      ModelArray& a = it->second[(size_t)which];
      const i32 count = (i32)a.ids.size();
      const glm::dvec3 value(r.below(90), which == 0 ? r.below(90) : 0, which == 0 ? 1.5 : 0);
      auto put = [&](i32 e) {
        if (which == 0)
          field_set<glm::dvec3>(b, x, f, e, value);
        else
          field_set<f64>(b, x, f, e, value.x);
        a.values[(size_t)e] = value;
      };
      switch (r.below(9)) {
        case 0:
        case 1:
          field_array_add(b, x, f);
          add_element(a, glm::dvec3(0));
          put(count);
          break;
        case 2:
          if (count > 0) {
            const i32 e = r.below(count);
            field_array_remove(b, x, f, e);
            a.values.erase(a.values.begin() + e), a.ids.erase(a.ids.begin() + e), a.orders.erase(a.orders.begin() + e);
          }
          break;
        case 3:
          if (count > 1) {
            const i32 p = r.below(count), q = r.below(count);
            field_array_swap(b, x, f, p, q);
            std::swap(a.values[(size_t)p], a.values[(size_t)q]), std::swap(a.ids[(size_t)p], a.ids[(size_t)q]);
            std::swap(a.orders[(size_t)p], a.orders[(size_t)q]);
          }
          break;
        case 4: {
          // Well past the inline room, or a spilled array back under it.
          const i32 to = count > 2 && r.below(2) ? r.below(2) : r.below(12);
          field_array_resize(b, x, f, to);
          while ((i32)a.ids.size() > to) a.values.pop_back(), a.ids.pop_back(), a.orders.pop_back();
          while ((i32)a.ids.size() < to) add_element(a, glm::dvec3(0));
          grew = grew || to > 2;  // past both fields' inline room
          spilled_back = spilled_back || (count > 2 && to < 2);
          break;
        }
        case 5:
          if (r.below(3) == 0) {
            field_array_clear(b, x, f);
            a = ModelArray{};
          }
          break;
        case 6:
          if (count > 0) {
            const i32 e = r.below(count), order = r.below(100);
            field_array_set_element_order(b, x, f, e, order);
            a.orders[(size_t)e] = order;
          }
          break;
        case 7: {
          const std::string id = "rm" + std::to_string(r.below(99));
          BlockElementId bid = {};
          memcpy(bid.id, id.data(), id.size());
          field_array_add_removed_id(b, x, f, bid);
          a.removed.push_back(id);
          break;
        }
        default:
          if (r.below(4) == 0) {
            remove(b, x);
            model.erase(it);
          } else if (count > 0) {
            put(r.below(count));
          }
      }
    }
    for (auto& [x, row] : model) same = same && valid_instance(b, x) && same_row(read_row(b, x, fields), row);
    same = same && instance_count(b) == (i32)model.size();
    // A duplicate copies every cell's elements (not its removed ids): it holds the same and
    // lives apart from the original.
    if (frame % 5 == 4 && !model.empty()) {
      BlockStruct copy = duplicate(b);
      bool copied = instance_count(copy) == instance_count(b);
      for (i32 i = 0; copied && i < instance_count(b); ++i) {
        const BlockInstance x = get_instance_at(b, i), y = get_instance_at(copy, i);
        copied = same_row(read_row(copy, y, fields), read_row(b, x, fields), false);
        field_array_resize(copy, y, names.pair, 9);
        field_array_clear(copy, y, names.points);
      }
      destroy(copy);
      for (auto& [x, row] : model) copied = copied && same_row(read_row(b, x, fields), row);
      EXPECT(("a duplicate holds the same arrays, and changing it leaves the original, frame " + std::to_string(frame)).c_str(), copied);
    }
  }
  EXPECT("array cells hold what the plain model holds over every frame", same && steps > 200);
  EXPECT("the run grew arrays past their inline room and shrank spilled ones under it", grew && spilled_back);
  destroy(b);
}

void register_rows() {
  vorn::test::register_test("blocks", "row writer", row_writer);
  vorn::test::register_test("blocks", "bulk row add", bulk_row_add);
  vorn::test::register_test("blocks", "quiet rows", quiet_rows);
  vorn::test::register_test("blocks", "kept instances", kept_instances);
  vorn::test::register_test("blocks", "cleared rows", cleared_rows);
  vorn::test::register_test("blocks", "array cells across frames", array_cells_across_frames);
}
VORN_TEST_REGISTRAR(register_rows);

}}  // namespace VORN_UNIT

}  // namespace vorn::test::blocks_suite
