// Suite "plugin.tables", the forwarding rows of the "blocks" table and of the module lifetimes of
// "blocks_anim" and "curve": each slot, taken from the table a plugin requests, is called with
// arguments of distinct values on a store of its own (three rows of a type whose fields, rows,
// elements and handles all differ), and its answer or what it changed is compared with the
// engine's own function called the same way; one row per slot.

#include <cstring>
#include <string>
#include <vector>

#include "core/runtime/blocks/vorn.blocks.anim.h"
#include "core/runtime/blocks/vorn.blocks.h"
#include "core/runtime/blocks/vorn.blocks.tests.h"
#include "core/runtime/core/vorn.id.h"
#include "core/runtime/plugin/vorn.plugin.h"
#include "core/runtime/plugin/vorn.plugin.tests.h"
#include "core/runtime/shapes/vorn.curve.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/test/vorn.test.h"
#include "core/runtime/test/vorn.test.support.h"
#include "core/runtime/vorn.runtime.ticks.h"

namespace vorn::plugin::forward_blocks_test {

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("plugin.tables");

using plugin::testing::check_rows;
using plugin::testing::requested;
using plugin::testing::Slot;
using vorn::test::LogCapture;
namespace bs = vorn::blocks;
using bs::BlockFieldPath;
using bs::BlockInstance;
using bs::BlockStruct;
using vorn::test::blocks_fixture::number;

const vnBlocksTable* t() { return requested<vnBlocksTable>(VN_BLOCKS_ID); }

ID32 id(const char* text) { return strings::add(text); }

constexpr char kSchema[] = R"(block = {
  types = [
    { name = "Kind" options = [
        { value = "alpha" tags = [] }
        { value = "beta" tags = [] }
        { value = "gamma" tags = [ { name = "display" string = "Gamma" } { name = "doc" string = "third" } ] }
      ] }
    { name = "Part" fields = [
        { name = "amount" type = "number" default = 0.5 }
        { name = "marks" type = "[number]" }
      ] }
  ]
  fields = [
    { name = "name" type = "string" }
    { name = "kind" type = ".Kind" default = "alpha" }
    { name = "weight" type = "number" default = 2.5 group = "Mass" display = "Heft"
      tags = [ { name = "doc" string = "first" } { name = "unit" string = "kg" } { name = "doc" string = "second" } ] }
    { name = "gamma_only" type = "number" if = [ { conditions = [ { field = "kind" value_string = "gamma" } ] } ] }
    { name = "secret" type = "number" tags = [ { name = "hidden" string = "" } ] }
    { name = "items" type = "[number]" count = 4 }
    { name = "parts" type = "[.Part]" }
  ]
})";
constexpr i32 kName = 0, kKind = 1, kWeight = 2, kGammaOnly = 3, kSecret = 4, kItems = 5, kParts = 6;

ID32 type() { return id("vorn: blocks/test/plugin_rows.block"); }

// A store of its own (the engine's is set aside meanwhile) holding the type above and a block
// of three rows: handles 11, 12, 13, names "row 0" to "row 2" and weights 1.25, 2.25, 3.25.
struct Rig {
  vorn::test::blocks_fixture::Scope scope;
  BlockStruct b = 0;
  BlockInstance x[3] = {};
  Rig() {
    bs::define(type(), kSchema, sizeof kSchema - 1);
    b = bs::create(type());
    for (i32 i = 0; i < 3; ++i) {
      x[i] = bs::add(b, 11 + (u32)i);
      bs::field_set_value(b, x[i], kWeight, -1, number(1.25 + i));
      bs::BlockFieldValue name;
      name.type = bs::BlockFieldType::string;
      name.as.string = strings::add(("row " + std::to_string(i)).c_str());
      bs::field_set_value(b, x[i], kName, -1, name);
    }
  }
  f64 weight(BlockInstance row, BlockStruct block = 0) const {
    return bs::field_value(block ? block : b, row, kWeight).as.float64;
  }
  BlockFieldPath path(BlockInstance row, const char* text) const { return bs::field_path_from_cstr(b, row, text); }
  // Elements: items 3 on the second row and 2 on the third; parts 2 on the second row, whose
  // second part has 2 marks and its first 1.
  void fill_arrays() {
    for (i32 i = 0; i < 3; ++i) bs::field_array_add(b, x[1], kItems);
    for (i32 i = 0; i < 2; ++i) bs::field_array_add(b, x[2], kItems);
    for (i32 i = 0; i < 2; ++i) bs::field_array_add(b, x[1], kParts);
    for (const char* at : {"parts.1.marks", "parts.1.marks", "parts.0.marks"}) {
      BlockInstance row = x[1];
      BlockStruct leaf = bs::field_path_leaf(b, row, path(x[1], at));
      if (leaf) bs::field_array_add(leaf, row, 1);
    }
  }
};

vnBlockFieldPath vn_path(const BlockFieldPath& p) {
  vnBlockFieldPath out;
  memset(&out, 0, sizeof out);
  memcpy(&out, (const void*)&p, sizeof p);
  return out;
}
vnBlockFieldValue vn_value(const bs::BlockFieldValue& v) {
  vnBlockFieldValue out;
  memcpy(&out, (const void*)&v, sizeof out);
  return out;
}

// A heap text (freed here) as a string; "<null>" for none.
// A table's path against the engine's, step by step (a step's last byte is padding on the
// engine's side).
bool same_path(const vnBlockFieldPath& a, const BlockFieldPath& b) {
  if (a.count != b.count) return false;
  for (i32 i = 0; i < a.count; ++i)
    if (a.path[i].field_index != b.path[i].field_index || memcmp(a.path[i].element.id, b.path[i].array_id.id, 7) != 0)
      return false;
  return true;
}

std::string taken(const char* text) {
  std::string out = text ? text : "<null>";
  free((void*)text);
  return out;
}
std::string vn_of(BlockStruct b) { return taken(bs::valid_block(b) ? bs::compile_to_vn(b) : nullptr); }

std::string logged(const std::function<void()>& fn) {
  LogCapture log;
  fn();
  return log.text();
}

// What a table's writer and the engine's wrote for the block, each to a file of its own.
struct Written {
  bool ok;
  std::string slot, engine;
};
Written written(BlockStruct b, bool (*slot)(vnBlockStruct, const char*), bool (*engine)(BlockStruct, const char*)) {
  vorn::test::TempDir dir;
  const std::string by_slot = dir.path + "/slot", by_engine = dir.path + "/engine";
  const bool ok = slot(b, by_slot.c_str());
  engine(b, by_engine.c_str());
  using vorn::test::blocks_fixture::read_source;
  return {ok, read_source(by_slot.c_str()), read_source(by_engine.c_str())};
}

// An id list the table filled (freed here) against the engine's.
bool same_ids(vnRange& r, const vn::Array<ID32>& e) {
  std::vector<ID32> got((const ID32*)r.data, (const ID32*)r.data + r.count);
  free(r.data);
  return !got.empty() && got == std::vector<ID32>(e.items, e.items + e.count);
}
vnRange ids_out() { return vnRange{nullptr, 0, 0, sizeof(ID32)}; }

// What a history listener heard, the same for the table's and the engine's listener.
struct Heard {
  ID32 event;
  BlockStruct block;
  BlockInstance instance;
  std::string path;
  u64 change;
  ID32 origin;
  BlockStruct snapshot;
  bool operator==(const Heard&) const = default;
};
void heard_by_plugin(vnID32 event, vnBlockStruct block, vnBlockInstance instance, const char* path, vnBlockStruct source,
                     uint64_t change, vnID32 origin, vnBlockStruct snapshot, void* user) {
  if (source == block) ((std::vector<Heard>*)user)->push_back({event, block, instance, path ? path : "", change, origin, snapshot});
}
u32 engine_listener(BlockStruct b, std::vector<Heard>& into) {
  return bs::history_listen(b, [&into](ID32 event, BlockStruct block, BlockInstance instance, const char* path, BlockStruct snapshot,
                                       u64 change, ID32 origin, u32) {
    into.push_back({event, block, instance, path ? path : "", change, origin, snapshot});
  });
}

// The modified mark and its kind of every field of every row, as digits.
std::string marks_of(BlockStruct b) {
  std::string out;
  for (i32 at = 0; at < bs::instance_count(b); ++at)
    for (i32 f = 0; f < bs::field_count(b); ++f) {
      const BlockInstance x = bs::get_instance_at(b, at);
      out += (char)('0' + (int)bs::field_get_modified(b, x, f));
      out += (char)('0' + (int)bs::field_get_modified_kind(b, x, f));
    }
  return out;
}

// A block of rows by handle and weight.
BlockStruct rows_of(std::initializer_list<std::pair<u32, f64>> rows) {
  BlockStruct b = bs::create(type());
  for (auto [handle, weight] : rows) bs::field_set_value(b, bs::add(b, handle), kWeight, -1, number(weight));
  return b;
}

void addresses_and_types() {
  const Slot rows[] = {
      {"blocks_log_address",
       [] {
         Rig r;
         vn::Array<core::UUID> ids(bs::alloc());
         vn::array::push(ids, core::UUID{0x1111, 0x2222});
         vn::array::push(ids, core::UUID{0x3333, 0x4444});
         const bs::Address a = bs::make_address(ids);
         const std::string slot = logged([&] { t()->blocks_log_address(a.id); });
         const std::string engine = logged([&] { bs::address_log(a); });
         bs::address_destroy(a);
         return slot == engine && slot.find("`2` elements") != std::string::npos;
       }},
      {"blocks_log_address_path",
       [] {
         Rig r;
         const vnUUID ids[3] = {{5, 6}, {7, 8}, {9, 10}};
         vn::Array<core::UUID> path(bs::alloc());
         for (const vnUUID& u : ids) vn::array::push(path, core::UUID{u.a, u.b});
         vnRange in{(void*)ids, 3, 0, sizeof(vnUUID)};
         const std::string slot = logged([&] { t()->blocks_log_address_path(&in); });
         const std::string engine = logged([&] { bs::log_uuid_path(path); });
         // Each element's line names its id.
         bool named = true;
         for (const core::UUID& u : path) {
           char text[37];
           core::uuid_to_string(u, text);
           named = named && slot.find(text) != std::string::npos;
         }
         return slot == engine && named && slot.find("`3` elements") != std::string::npos && slot.find("`2`") != std::string::npos;
       }},
      {"blocks_define (the text read up to length)",
       [] {
         Rig r;
         std::string text = R"(block = { fields = [ { name = "first" type = "number" } { name = "second" type = "string" } ] })";
         const int length = (int)text.size();
         text += " } trailing";
         const ID32 made = id("vorn: blocks/test/plugin_defined.block"), cut = id("vorn: blocks/test/plugin_cut.block");
         const u32 h = t()->blocks_define(made, text.data(), length);
         u32 short_slot = 1, short_engine = 1;
         vorn::test::count_problem_lines("", [&] {
           short_slot = t()->blocks_define(cut, text.data(), 20);
           short_engine = bs::define(cut, text.data(), 20);
         });
         const BlockStruct b = bs::has_block(made) ? bs::create(made) : BlockStruct(0);
         return h != 0 && b && bs::field_count(b) == 2 && bs::field_name(b, 1) == id("second") && short_slot == 0 &&
                short_engine == 0 && !bs::has_block(cut);
       }},
      {"blocks_has",
       [] {
         Rig r;
         const ID32 none = id("vorn: blocks/test/plugin_none.block");
         return t()->blocks_has(type()) && bs::has_block(type()) && !t()->blocks_has(none) && !bs::has_block(none);
       }},
      {"blocks_type_has (a local type's {source, type})",
       [] {
         Rig r;
         const bs::BlockTypeKey part = bs::field_type_id(r.b, kParts);
         const vnBlockTypeKey swapped{part.type, part.source};
         const vnBlockTypeKey unknown{part.source, id("Nope")};
         return part.type != 0 && t()->blocks_type_has(vnBlockTypeKey{part.source, part.type}) && bs::has_block_key(part.key()) &&
                !t()->blocks_type_has(swapped) && !bs::has_block_key(bs::BlockTypeKey{part.type, part.source}.key()) &&
                !t()->blocks_type_has(unknown) && !bs::has_block_key(bs::BlockTypeKey{unknown.source, unknown.type}.key());
       }},
      {"blocks_create",
       [] {
         Rig r;
         const BlockStruct slot = t()->blocks_create(type()), engine = bs::create(type());
         const bs::BlockTypeKey k = bs::get_type(slot);
         return slot && k.source == type() && k.type == 0 && bs::field_count(slot) == 7 && vn_of(slot) == vn_of(engine) &&
                t()->blocks_create(id("vorn: blocks/test/plugin_none.block")) == 0;
       }},
      {"blocks_type_create",
       [] {
         Rig r;
         const bs::BlockTypeKey part = bs::field_type_id(r.b, kParts);
         const BlockStruct slot = t()->blocks_type_create(vnBlockTypeKey{part.source, part.type});
         const BlockStruct engine = bs::type_create(part.key());
         return slot && bs::get_type(slot) == part && bs::field_count(slot) == 2 && bs::field_name(slot, 1) == id("marks") &&
                vn_of(slot) == vn_of(engine);
       }},
      {"blocks_duplicate_instances (the third row and the first)",
       [] {
         Rig r;
         const u32 wanted[2] = {r.x[2], r.x[0]};
         vnRange in{(void*)wanted, 2, 0, sizeof(u32)};
         const BlockStruct slot = t()->blocks_duplicate_instances(r.b, &in);
         vn::Array<u32> rows(bs::alloc());
         for (u32 x : wanted) vn::array::push(rows, x);
         const BlockStruct engine = bs::duplicate_from(r.b, rows);
         const std::string text = vn_of(slot);
         return slot && bs::instance_count(slot) == 2 && text == vn_of(engine) && text.find("3.25") != std::string::npos &&
                text.find("2.25") == std::string::npos;
       }},
      {"blocks_clear",
       [] {
         Rig r;
         const BlockStruct other = rows_of({{21, 4.0}, {22, 5.0}});
         t()->blocks_clear(r.b);
         return bs::instance_count(r.b) == 0 && bs::instance_count(other) == 2 && !bs::valid_instance(r.b, r.x[1]);
       }},
      {"blocks_create_from_vn (the text read up to length)",
       [] {
         Rig r;
         std::string text = vn_of(r.b);
         const int length = (int)text.size();
         text += " } trailing";
         const BlockStruct slot = t()->blocks_create_from_vn(id("plugin.rows.vn"), text.data(), length);
         const BlockStruct engine = bs::create_from_vn_text(id("plugin.rows.vn"), text.data(), (u64)length);
         BlockStruct cut = 1;
         vorn::test::count_problem_lines("", [&] { cut = t()->blocks_create_from_vn(id("plugin.rows.vn"), text.data(), length / 2); });
         return slot && bs::instance_count(slot) == 3 && vn_of(slot) == vn_of(engine) && vn_of(slot) == vn_of(r.b) && cut == 0;
       }},
      {"blocks_append_from_vn",
       [] {
         Rig r;
         std::string text = vn_of(r.b);
         const int length = (int)text.size();
         text += " } trailing";
         const BlockStruct slot = rows_of({{31, 7.5}}), engine = rows_of({{31, 7.5}});
         t()->blocks_append_from_vn(slot, id("plugin.rows.append"), text.data(), length);
         bs::append_from_vn_text(engine, id("plugin.rows.append"), text.data(), (u64)length);
         return bs::instance_count(slot) == 4 && vn_of(slot) == vn_of(engine) && bs::instance_count(r.b) == 3;
       }},
  };
  check_rows("blocks", rows);
}

// The text entries refuse a null text, a negative length and a dead block or row before the
// store sees them: nothing is made or changed.
void text_refusals() {
  const Slot rows[] = {
      {"blocks_define: a null text or a negative length defines nothing",
       [] {
         Rig r;
         const ID32 name = id("vorn: blocks/test/plugin_refused.block");
         return t()->blocks_define(name, nullptr, 5) == 0 && t()->blocks_define(name, kSchema, -1) == 0 && !bs::has_block(name);
       }},
      {"blocks_create_from_vn: a null text or a negative length makes no block",
       [] {
         Rig r;
         const std::string text = vn_of(r.b);
         const i32 live = vorn::test::blocks_fixture::live_blocks();
         return t()->blocks_create_from_vn(id("plugin.rows.vn"), nullptr, 5) == 0 &&
                t()->blocks_create_from_vn(id("plugin.rows.vn"), text.data(), -1) == 0 &&
                vorn::test::blocks_fixture::live_blocks() == live;
       }},
      {"blocks_append_from_vn: a dead block, a null text or a negative length appends nothing",
       [] {
         Rig r;
         const std::string text = vn_of(r.b);
         const BlockStruct gone = bs::create(type());
         bs::destroy(gone);
         t()->blocks_append_from_vn(gone, id("plugin.rows.append"), text.data(), (int)text.size());
         t()->blocks_append_from_vn(r.b, id("plugin.rows.append"), nullptr, 5);
         t()->blocks_append_from_vn(r.b, id("plugin.rows.append"), text.data(), -1);
         return bs::instance_count(r.b) == 3 && vn_of(r.b) == text;
       }},
      {"blocks_parse_fields_vn: a dead row, a null text or a negative length reads nothing",
       [] {
         Rig r;
         const std::string text = "weight = 9";
         const BlockInstance gone = bs::add(r.b, 14);
         bs::remove(r.b, gone);
         const std::string before = vn_of(r.b);
         t()->blocks_parse_fields_vn(r.b, gone, text.data(), (int)text.size());
         t()->blocks_parse_fields_vn(r.b, r.x[1], nullptr, 5);
         t()->blocks_parse_fields_vn(r.b, r.x[1], text.data(), -1);
         return vn_of(r.b) == before && r.weight(r.x[1]) == 2.25;
       }},
  };
  check_rows("blocks", rows);
}

// A dead block or row, a field past the block, an index below the range and a block of
// another type give the entry's neutral answer, and writes through them change nothing.
void neutral_answers() {
  const Slot rows[] = {
      {"rows of a dead block: no instance, no row, no handle",
       [] {
         Rig r;
         const BlockStruct gone = rows_of({{12, 4.0}});
         const BlockInstance first = bs::get_instance_at(gone, 0);
         bs::destroy(gone);
         return t()->blocks_get_instance(gone, 12) == 0 && t()->blocks_get_instance_at(gone, 0) == 0 &&
                t()->blocks_get_instance_at(r.b, -1) == 0 && t()->blocks_handle_row(gone, 12) == -1 &&
                t()->blocks_get_handle(gone, first) == 0 && !t()->blocks_valid_instance(gone, first);
       }},
      {"fields past the block and plain fields: no mark, no room, no option tag",
       [] {
         Rig r;
         return t()->blocks_field_get_modified(r.b, r.x[1], 40) == 0 && t()->blocks_field_array_capacity(r.b, r.x[1], 40) == 0 &&
                t()->blocks_field_get_option_tag(r.b, kKind, -1, id("display")) == 0 && t()->blocks_field_get_group(r.b, 40) == 0 &&
                !t()->blocks_field_is_array(r.b, 40) && !t()->blocks_field_hidden(r.b, -1);
       }},
      {"a null value, an element past the array and an index below 0 write and read nothing",
       [] {
         Rig r;
         r.fill_arrays();
         bs::clear_modified_recursive(r.b, r.x[1]);
         const std::string before = vn_of(r.b);
         t()->blocks_field_set_value(r.b, r.x[1], kWeight, -1, nullptr);
         const vnBlockFieldValue seven = vn_value(number(7));
         t()->blocks_field_set_value(r.b, r.x[1], kItems, 9, &seven);
         t()->blocks_field_set_modified_at(r.b, r.x[1], kItems, 9, 1);
         t()->blocks_field_set_modified_at(r.b, r.x[1], kWeight, -1, 1);
         bool unmarked = true;
         for (i32 i = 0; i < 3; ++i) unmarked = unmarked && bs::field_get_modified_at(r.b, r.x[1], kItems, i) == bs::BlockFieldModified::none;
         return vn_of(r.b) == before && unmarked && t()->blocks_field_get_modified_at(r.b, r.x[1], kItems, -1) == 0 &&
                bs::field_get_modified(r.b, r.x[1], kWeight) == bs::BlockFieldModified::none;
       }},
      {"a history entry below index 0 is change 0",
       [] {
         Rig r;
         std::vector<Heard> heard;
         const u32 h = engine_listener(r.b, heard);
         const vnBlockFieldPath path = vn_path(r.path(r.x[1], "weight"));
         t()->blocks_history_emit(id("plugin.rows.emit"), r.b, r.x[1], &path, -3, 0);
         frame::flush_tick_queue();
         bs::history_unlisten(r.b, h);
         return heard.size() == 1 && heard[0].change == 0;
       }},
      {"append, merge and apply from a block of another type change nothing",
       [] {
         Rig r;
         const BlockStruct other = bs::create(id("vorn: blocks/test/test.block"));
         bs::field_set_value(other, bs::add(other, 12), 0, -1, number(99));
         const std::string before = vn_of(r.b);
         t()->blocks_append(r.b, other, 0);
         t()->blocks_merge_instances(r.b, other, 0);
         t()->blocks_apply_snapshot(r.b, r.x[1], other, 0, 0);
         return vn_of(r.b) == before && bs::instance_count(other) == 1;
       }},
      {"every entry through a destroyed block: the neutral answer, nothing written",
       [] {
         Rig r;
         const BlockStruct gone = rows_of({{12, 4.0}});
         const BlockInstance x = bs::get_instance_at(gone, 0);
         bs::destroy(gone);
         const vnBlocksTable* s = t();
         const std::string before = vn_of(r.b);
         const vnBlockFieldPath path = vn_path(r.path(r.x[1], "weight"));
         const vnBlockFieldValue seven = vn_value(number(7));
         vorn::test::TempDir dir;
         const std::string file = dir.path + "/gone";
         uint64_t size = 5;
         const vnBlockTypeKey type = s->blocks_get_type(gone);
         const vnBlockParent parent = s->blocks_get_parent(gone);
         vnBlockInstance at = x;
         vnBlockFieldPath pushed{};
         s->blocks_field_path_push(&pushed, gone, x, kWeight, -1);
         vnRange tags = ids_out(), names = ids_out(), options = ids_out();
         s->blocks_field_get_tags(gone, kWeight, id("doc"), &tags);
         s->blocks_field_get_tag_names(gone, kWeight, &names);
         s->blocks_field_get_options(gone, kKind, &options);
         vnRange handles{malloc(sizeof(u32)), 1, 1, sizeof(u32)};
         *(u32*)handles.data = 12;
         vnRange found{nullptr, 0, 0, sizeof(u32)};
         s->blocks_filter_handles(gone, &handles, &found, false);
         const bool filtered = handles.count == 0 && found.count == 0;
         free(handles.data);
         const vnBlockElementID element = s->blocks_field_array_get_element_id(gone, x, kItems, 0);
         const vnBlockOrderRange range = s->blocks_field_array_get_element_order_range(gone, x, kItems);
         const u32 rows[1] = {x};
         const vnRange one{(void*)rows, 1, 1, sizeof(u32)};
         const bool answers =
             !s->blocks_valid(gone) && s->blocks_duplicate(gone) == 0 && s->blocks_duplicate_instances(gone, &one) == 0 &&
             s->blocks_add(gone, 5, 0) == 0 && !s->blocks_remove(gone, x, 0) && s->blocks_instance_count(gone) == 0 &&
             !s->blocks_set_handle(gone, x, 5) && s->blocks_get_handle(gone, x) == 0 && !s->blocks_set_transient(gone, x, true, true) &&
             !s->blocks_get_transient(gone, x) && s->blocks_get_transient_snapshot(gone, x) == 0 && s->blocks_get_instance(gone, 12) == 0 &&
             s->blocks_get_instance_at(gone, 0) == 0 && s->blocks_handle_row(gone, 12) == -1 && !s->blocks_valid_instance(gone, x) &&
             s->blocks_listen(gone, nullptr, nullptr) == 0 && !s->blocks_unlisten(gone, 1) &&
             s->blocks_history_listen(gone, heard_by_plugin, nullptr) == 0 && !s->blocks_history_unlisten(gone, 1) &&
             !s->blocks_get_record_history(gone) && s->blocks_get_root_path(&path, gone, x) == nullptr &&
             s->blocks_get_field_path_skip_array(&path, gone, x) == nullptr && pushed.count == 0 &&
             s->blocks_field_path_from_cstr(gone, x, "weight").count == 0 && s->blocks_compile_to_bytes(gone, &size) == nullptr &&
             size == 0 && !s->blocks_compile_to_file(gone, file.c_str()) && s->blocks_compile_to_vn(gone) == nullptr &&
             s->blocks_compile_instance_to_vn(gone, x, true) == nullptr && !s->blocks_compile_to_vn_file(gone, file.c_str()) &&
             s->blocks_pop_field_snapshot(gone, x, kWeight, 1) == 0 && s->blocks_make_field_snapshot(gone, x, kWeight) == 0 &&
             s->blocks_make_instance_snapshot(gone, x) == 0 && type.source == 0 && type.type == 0 && s->blocks_field_count(gone) == 0 &&
             parent.block == 0 && parent.array_index == -1 && s->blocks_field_path_leaf(gone, &at, &path) == 0 && at == x &&
             s->blocks_get_root_block(gone, &at, kWeight, -1, nullptr) == 0 && s->blocks_field_name(gone, kWeight) == 0 &&
             s->blocks_field_type(gone, kWeight) == 0 && s->blocks_field_index(gone, id("weight")) == -1 &&
             s->blocks_field_get_group(gone, kWeight) == 0 && s->blocks_field_get_tag(gone, kWeight) == 0 &&
             s->blocks_field_get_meta(gone, kWeight, id("unit")) == 0 && tags.count == 0 && names.count == 0 && options.count == 0 &&
             s->blocks_field_get_option_tag(gone, kKind, 2, id("display")) == 0 && s->blocks_field_get_display(gone, kWeight) == 0 &&
             !s->blocks_field_is_array(gone, kItems) && !s->blocks_field_path_is_array(gone, x, &path) &&
             !s->blocks_field_get_hidden(gone, x, kSecret) && !s->blocks_field_hidden(gone, kSecret) &&
             s->blocks_field_value(gone, x, kWeight).type == 0 && s->blocks_field_value_at(gone, x, kItems, 0).type == 0 &&
             s->blocks_field_path_value(gone, x, &path).type == 0 && s->blocks_hash_64_instance(gone, x) == 0 &&
             s->blocks_hash_64_block(gone) == 0 && s->blocks_field_get_modified(gone, x, kWeight) == 0 &&
             s->blocks_field_get_modified_at(gone, x, kItems, 0) == 0 && s->blocks_field_path_get_modified(gone, x, &path) == 0 &&
             s->blocks_field_array_capacity(gone, x, kItems) == 0 && s->blocks_field_array_count(gone, x, kItems) == 0 &&
             s->blocks_field_path_array_count(gone, x, &path) == -1 && !s->blocks_field_array_get_cleared(gone, x, kItems) &&
             s->blocks_field_array_index_of_element_id(gone, x, kItems, "abcdef") == -1 && element.id[0] == 0 &&
             s->blocks_field_array_get_element_order(gone, x, kItems, 0) == -1 && range.lowest == -1 && range.highest == -1 &&
             filtered;
         const std::string log = logged([&] {
           s->blocks_log_block(1, gone);
           s->blocks_log_instance(1, gone, x);
         });
         s->blocks_destroy(gone);
         s->blocks_clear(gone);
         s->blocks_append_from_vn(gone, id("gone"), "{}", 2);
         s->blocks_parse_fields_vn(gone, x, "weight = 3", 10);
         s->blocks_history_emit(id("plugin.rows.emit"), gone, x, &path, 1, 0);
         s->blocks_set_record_history(gone, true);
         s->blocks_set_history_count(gone, 3);
         s->blocks_set_max_history(gone, 3);
         s->blocks_merge_instances(r.b, gone, 0);
         s->blocks_merge_instances(gone, r.b, 0);
         s->blocks_append(r.b, gone, 0);
         s->blocks_append(gone, r.b, 0);
         s->blocks_push_field_snapshot(gone, x, kWeight, 1);
         s->blocks_push_field_snapshot_with(gone, x, kWeight, r.b, 1);
         s->blocks_push_field_snapshot_with(r.b, r.x[1], kWeight, gone, 1);
         s->blocks_apply_snapshot(gone, x, r.b, r.x[1], 0);
         s->blocks_apply_snapshot(r.b, r.x[1], gone, x, 0);
         s->blocks_set_source(gone, x, 1);
         s->blocks_field_set_value(gone, x, kWeight, -1, &seven);
         s->blocks_field_path_set(gone, x, &path, &seven);
         s->blocks_field_reset_to_default(gone, x, &path);
         s->blocks_clear_modified(gone, x);
         s->blocks_field_set_modified(gone, x, kWeight, 1);
         s->blocks_field_set_modified_at(gone, x, kItems, 0, 1);
         s->blocks_field_path_set_modified(gone, x, &path, 1);
         s->blocks_field_array_add(gone, x, kItems);
         s->blocks_field_array_remove(gone, x, kItems, 0);
         s->blocks_field_array_resize(gone, x, kItems, 2);
         s->blocks_field_array_swap(gone, x, kItems, 0, 1);
         s->blocks_field_array_clear(gone, x, kItems);
         s->blocks_field_path_array_clear(gone, x, &path);
         s->blocks_field_array_set_cleared(gone, x, kItems, true);
         s->blocks_field_array_set_element_id(gone, x, kItems, 0, "abcdef");
         s->blocks_field_array_set_element_order(gone, x, kItems, 0, 4);
         frame::flush_tick_queue();
         return answers && log.empty() && vn_of(r.b) == before && !bs::valid_block(gone) && bs::pop_field_snapshot(r.b, r.x[1], kWeight, 1) == 0;
       }},
      {"every row entry through a removed row: the neutral answer, nothing written",
       [] {
         Rig r;
         r.fill_arrays();
         const BlockInstance x = r.x[1];
         const BlockStruct twin = bs::duplicate(r.b);
         bs::remove(r.b, x);
         bs::remove(twin, bs::get_instance(twin, 12));
         const vnBlocksTable* s = t();
         const vnBlockFieldPath path = vn_path(bs::field_path_from_cstr(twin, bs::get_instance(twin, 13), "weight"));
         const vnBlockFieldValue seven = vn_value(number(7));
         const u32 rows[2] = {r.x[0], x};
         const vnRange both{(void*)rows, 2, 2, sizeof(u32)};
         vnBlockInstance at = x;
         vnBlockFieldPath pushed{};
         s->blocks_field_path_push(&pushed, r.b, x, kWeight, -1);
         const bool answers =
             s->blocks_duplicate_instances(r.b, &both) == 0 && !s->blocks_remove(r.b, x, 0) && !s->blocks_set_handle(r.b, x, 5) &&
             s->blocks_get_handle(r.b, x) == 0 && !s->blocks_set_transient(r.b, x, true, false) && !s->blocks_get_transient(r.b, x) &&
             s->blocks_get_transient_snapshot(r.b, x) == 0 && !s->blocks_valid_instance(r.b, x) && pushed.count == 0 &&
             s->blocks_field_path_from_cstr(r.b, x, "weight").count == 0 && s->blocks_compile_instance_to_vn(r.b, x, false) == nullptr &&
             s->blocks_make_instance_snapshot(r.b, x) == 0 && s->blocks_make_field_snapshot(r.b, x, kWeight) == 0 &&
             s->blocks_pop_field_snapshot(r.b, x, kWeight, 1) == 0 && s->blocks_field_path_leaf(r.b, &at, &path) == 0 &&
             s->blocks_field_path_leaf(r.b, nullptr, &path) == 0 && s->blocks_get_root_block(r.b, &at, kWeight, -1, nullptr) == 0 &&
             s->blocks_get_root_block(r.b, nullptr, kWeight, -1, nullptr) == 0 && s->blocks_field_get_hidden(r.b, x, kSecret) == false &&
             s->blocks_field_value(r.b, x, kWeight).type == 0 && s->blocks_field_value_at(r.b, x, kItems, 0).type == 0 &&
             s->blocks_field_path_value(r.b, x, &path).type == 0 && s->blocks_hash_64_instance(r.b, x) == 0 &&
             s->blocks_field_get_modified(r.b, x, kWeight) == 0 && s->blocks_field_array_count(r.b, x, kItems) == 0 &&
             s->blocks_field_array_get_element_order(r.b, x, kItems, 0) == -1 && !s->blocks_field_array_get_cleared(r.b, x, kItems);
         const std::string log = logged([&] { s->blocks_log_instance(1, r.b, x); });
         s->blocks_parse_fields_vn(r.b, x, "weight = 3", 10);
         s->blocks_push_field_snapshot(r.b, x, kWeight, 1);
         s->blocks_apply_snapshot(r.b, x, twin, bs::get_instance(twin, 13), 0);
         s->blocks_apply_snapshot(r.b, r.x[2], twin, x, 0);
         s->blocks_set_source(r.b, x, 1);
         s->blocks_field_set_value(r.b, x, kWeight, -1, &seven);
         s->blocks_field_path_set(r.b, x, &path, &seven);
         s->blocks_field_reset_to_default(r.b, x, &path);
         s->blocks_clear_modified(r.b, x);
         s->blocks_field_set_modified(r.b, x, kWeight, 1);
         s->blocks_field_array_add(r.b, x, kItems);
         s->blocks_field_array_resize(r.b, x, kItems, 0);
         s->blocks_field_array_set_element_order(r.b, x, kItems, 0, 4);
         s->blocks_history_emit(id("plugin.rows.emit"), r.b, x, &path, 1, 0);
         frame::flush_tick_queue();
         return answers && log.empty() && vn_of(r.b) == vn_of(twin) && bs::instance_count(r.b) == 2;
       }},
      {"fields below 0 and past the block, plain fields as arrays, elements past the array",
       [] {
         Rig r;
         r.fill_arrays();
         const vnBlocksTable* s = t();
         const BlockInstance x = r.x[1];
         const std::string before = vn_of(r.b);
         vnBlockInstance at = x;
         vnRange tags = ids_out(), names = ids_out(), options = ids_out();
         s->blocks_field_get_tags(r.b, 7, id("doc"), &tags);
         s->blocks_field_get_tag_names(r.b, -1, &names);
         s->blocks_field_get_options(r.b, 7, &options);
         const vnBlockElementID element = s->blocks_field_array_get_element_id(r.b, x, kWeight, 0);
         const bool answers =
             s->blocks_field_name(r.b, 7) == 0 && s->blocks_field_type(r.b, 7) == 0 && s->blocks_field_get_display(r.b, -1) == 0 &&
             s->blocks_field_get_meta(r.b, 7, id("unit")) == 0 && s->blocks_field_get_option_tag(r.b, 7, 0, id("display")) == 0 &&
             tags.count == 0 && names.count == 0 && options.count == 0 && !s->blocks_field_is_array(r.b, -1) &&
             !s->blocks_field_get_hidden(r.b, x, 7) && s->blocks_field_value(r.b, x, -1).type == 0 &&
             s->blocks_field_value_at(r.b, x, kWeight, 1).type == 0 && s->blocks_field_value_at(r.b, x, kItems, -1).type == 0 &&
             s->blocks_field_value_at(r.b, x, kItems, 3).type == 0 && s->blocks_make_field_snapshot(r.b, x, 7) == 0 &&
             s->blocks_pop_field_snapshot(r.b, x, -1, 1) == 0 && s->blocks_get_root_block(r.b, &at, 7, -1, nullptr) == 0 &&
             s->blocks_field_array_capacity(r.b, x, 7) == 0 && s->blocks_field_array_count(r.b, x, 7) == 0 &&
             !s->blocks_field_array_get_cleared(r.b, x, kName) && s->blocks_field_array_index_of_element_id(r.b, x, kWeight, "abcdef") == -1 &&
             s->blocks_field_array_index_of_element_id(r.b, x, kItems, nullptr) == -1 && element.id[0] == 0 &&
             s->blocks_field_array_get_element_order(r.b, x, kItems, 3) == -1;
         const vnBlockFieldValue seven = vn_value(number(7));
         s->blocks_field_set_value(r.b, x, 7, -1, &seven);
         s->blocks_field_set_value(r.b, x, kWeight, 1, &seven);
         s->blocks_field_set_modified(r.b, x, 7, 1);
         s->blocks_push_field_snapshot(r.b, x, 7, 1);
         s->blocks_push_field_snapshot_with(r.b, x, -1, r.b, 1);
         s->blocks_field_array_add(r.b, x, kWeight);
         s->blocks_field_array_resize(r.b, x, kItems, -1);
         s->blocks_field_array_remove(r.b, x, kItems, 3);
         s->blocks_field_array_swap(r.b, x, kItems, 3, 0);
         s->blocks_field_array_clear(r.b, x, kWeight);
         s->blocks_field_array_set_cleared(r.b, x, kWeight, true);
         s->blocks_field_array_set_element_id(r.b, x, kItems, 0, "abc");
         s->blocks_field_array_set_element_id(r.b, x, kItems, 3, "abcdef");
         s->blocks_field_array_set_element_order(r.b, x, kItems, 3, 4);
         return answers && vn_of(r.b) == before && bs::field_value(r.b, x, kWeight).as.float64 == 2.25 &&
                bs::field_get_modified(r.b, x, kWeight) != bs::BlockFieldModified::none;
       }},
      {"paths: none, empty, of 17 steps, full, or through a step that names no field",
       [] {
         Rig r;
         r.fill_arrays();
         const vnBlocksTable* s = t();
         const BlockInstance x = r.x[1];
         vnBlockFieldPath empty{}, overlong{}, full{}, below{}, stray = vn_path(r.path(x, "parts.1.marks"));
         overlong.count = 17;
         full.count = 16;
         below.count = -1;
         stray.path[1].field_index = 9;
         const vnBlockFieldPathElement entry = stray.path[0];
         for (vnBlockFieldPath* p : {&full, &below}) {
           s->blocks_field_path_push(p, r.b, x, kWeight, -1);
           s->blocks_field_path_push_element(p, &entry);
         }
         vnBlockFieldPath kept{};
         s->blocks_field_path_push_element(&kept, nullptr);
         s->blocks_field_path_push_element(nullptr, &entry);
         s->blocks_field_path_push(nullptr, r.b, x, kWeight, -1);
         bool refused = full.count == 16 && below.count == -1 && kept.count == 0;
         for (const vnBlockFieldPath* p : {(const vnBlockFieldPath*)nullptr, (const vnBlockFieldPath*)&empty,
                                           (const vnBlockFieldPath*)&overlong, (const vnBlockFieldPath*)&stray}) {
           vnBlockInstance at = x;
           refused = refused && s->blocks_field_path_value(r.b, x, p).type == 0 && s->blocks_get_root_path(p, r.b, x) == nullptr &&
                     s->blocks_get_field_path_skip_array(p, r.b, x) == nullptr && !s->blocks_field_path_is_array(r.b, x, p) &&
                     s->blocks_field_path_get_modified(r.b, x, p) == 0 && s->blocks_field_path_array_count(r.b, x, p) == -1 &&
                     s->blocks_field_path_leaf(r.b, &at, p) == 0 && at == x;
         }
         return refused;
       }},
      {"listen and history_listen without a function: a handle, one warning each, nothing called",
       [] {
         Rig r;
         u32 plain = 0, history = 0;
         const i32 warned = vorn::test::count_problem_lines("an empty listener is registered", [&] {
           plain = t()->blocks_listen(r.b, nullptr, nullptr);
           history = t()->blocks_history_listen(r.b, nullptr, nullptr);
         });
         bs::set_record_history(r.b, true);
         bs::field_set_value(r.b, r.x[1], kWeight, -1, number(6));
         frame::flush_tick_queue();
         return plain && history && warned == 2 && t()->blocks_history_unlisten(r.b, history) && !t()->blocks_history_unlisten(r.b, history) &&
                t()->blocks_unlisten(r.b, plain) && !t()->blocks_unlisten(r.b, 0) && !t()->blocks_history_unlisten(r.b, 0);
       }},
  };
  check_rows("blocks", rows);
}

// The slots that make, copy, read and walk whole blocks and rows, against the engine's calls.
void blocks_and_rows() {
  const Slot rows[] = {
      {"blocks_add and blocks_remove (a handle each; a second remove is false)",
       [] {
         Rig r;
         const vnBlockInstance added = t()->blocks_add(r.b, 21, id("plugin.rows.add"));
         const bool in = bs::instance_count(r.b) == 4 && bs::get_handle(r.b, added) == 21 && bs::get_instance(r.b, 21) == added;
         const bool removed = t()->blocks_remove(r.b, r.x[1], id("plugin.rows.remove"));
         const bool again = t()->blocks_remove(r.b, r.x[1], 0);
         return in && removed && !again && t()->blocks_instance_count(r.b) == 3 && !bs::valid_instance(r.b, r.x[1]) &&
                bs::get_instance(r.b, 12) == 0 && bs::get_instance(r.b, 13) == r.x[2] && bs::get_instance(r.b, 21) == added;
       }},
      {"blocks_duplicate",
       [] {
         Rig r;
         const BlockStruct copy = t()->blocks_duplicate(r.b);
         return copy && copy != r.b && vn_of(copy) == vn_of(r.b) && bs::instance_count(copy) == 3 &&
                bs::get_instance(copy, 13) != 0 && r.weight(bs::get_instance(copy, 13), copy) == 3.25;
       }},
      {"blocks_default_for_type (a number, a bool, a string)",
       [] {
         bool same = true;
         for (bs::BlockFieldType k : {bs::BlockFieldType::float64, bs::BlockFieldType::boolean, bs::BlockFieldType::string}) {
           const vnBlockFieldValue got = t()->blocks_default_for_type((vnID32)k);
           same = same && got.type == (vnID32)k && t()->blocks_hash_64_value(&got) == bs::hash_64_value(bs::zero_value(k));
         }
         return same;
       }},
      {"blocks_set_transient (on with a commit, then off)",
       [] {
         Rig r;
         const bool on = t()->blocks_set_transient(r.b, r.x[2], true, true);
         const bool was = bs::get_transient(r.b, r.x[2]) && !bs::get_transient(r.b, r.x[1]);
         const bool off = t()->blocks_set_transient(r.b, r.x[2], false, false);
         return on && was && off && !bs::get_transient(r.b, r.x[2]);
       }},
      {"blocks_set_record_history and blocks_set_history_count",
       [] {
         Rig r;
         t()->blocks_set_record_history(r.b, true);
         const bool on = bs::get_record_history(r.b);
         t()->blocks_set_history_count(r.b, 6);
         const i32 count = bs::get_internal_data(r.b)->history_count;
         t()->blocks_set_record_history(r.b, false);
         return on && count == 6 && !bs::get_record_history(r.b);
       }},
      {"blocks_compile_to_bytes (the engine's bytes; no size pointer)",
       [] {
         Rig r;
         uint64_t size = 0;
         const uint8_t* got = t()->blocks_compile_to_bytes(r.b, &size);
         u64 n = 0;
         u8* e = bs::compile_to_bytes(r.b, n);
         const bool same = got && e && size == n && memcmp(got, e, n) == 0;
         bs::free_bytes(e);
         free((void*)got);
         const uint8_t* unsized = t()->blocks_compile_to_bytes(r.b, nullptr);
         const bool made = unsized != nullptr;
         free((void*)unsized);
         return same && made;
       }},
      {"blocks_compile_to_vn and blocks_compile_instance_to_vn (all fields, then the set ones)",
       [] {
         Rig r;
         const std::string all = taken(t()->blocks_compile_instance_to_vn(r.b, r.x[2], true));
         const std::string set = taken(t()->blocks_compile_instance_to_vn(r.b, r.x[2], false));
         return taken(t()->blocks_compile_to_vn(r.b)) == vn_of(r.b) && all == taken(bs::compile_instance_to_vn(r.b, r.x[2], true)) &&
                set == taken(bs::compile_instance_to_vn(r.b, r.x[2], false)) && all != set && set.find("3.25") != std::string::npos;
       }},
      {"blocks_get_type and blocks_field_count",
       [] {
         Rig r;
         const vnBlockTypeKey k = t()->blocks_get_type(r.b);
         const bs::BlockTypeKey e = bs::get_type(r.b);
         return k.source == e.source && k.type == e.type && k.source != 0 && t()->blocks_field_count(r.b) == 7 &&
                t()->blocks_field_count(r.b) == bs::field_count(r.b);
       }},
      {"blocks_field_name, blocks_field_type and blocks_field_index (the last field)",
       [] {
         Rig r;
         return t()->blocks_field_name(r.b, kParts) == bs::field_name(r.b, kParts) && t()->blocks_field_name(r.b, kParts) == id("parts") &&
                t()->blocks_field_type(r.b, kWeight) == (vnID32)bs::field_type(r.b, kWeight) &&
                t()->blocks_field_type(r.b, kName) != t()->blocks_field_type(r.b, kWeight) &&
                t()->blocks_field_index(r.b, id("secret")) == kSecret && t()->blocks_field_index(r.b, id("parts")) == kParts &&
                t()->blocks_field_index(r.b, id("nothing")) == bs::get_field_index(r.b, id("nothing"));
       }},
      {"blocks_field_path_from_cstr, blocks_field_path_leaf, blocks_get_parent and blocks_get_root_block",
       [] {
         Rig r;
         r.fill_arrays();
         const vnBlockFieldPath marks = t()->blocks_field_path_from_cstr(r.b, r.x[1], "parts.1.marks");
         const BlockFieldPath e = r.path(r.x[1], "parts.1.marks");
         const bool path_same = marks.count == 2 && same_path(marks, e);
         vnBlockInstance at = r.x[1];
         const vnBlockStruct leaf = t()->blocks_field_path_leaf(r.b, &at, &marks);
         BlockInstance e_at = r.x[1];
         const BlockStruct e_leaf = bs::field_path_leaf(r.b, e_at, e);
         const vnBlockParent p = t()->blocks_get_parent(leaf);
         const bs::BlockParentLoc ep = bs::get_parent(leaf);
         const bool parent_same = p.block == r.b && p.instance == r.x[1] && p.field_index == kParts && p.array_index == 1 &&
                                  ep.block == p.block && ep.array_index == p.array_index;
         vnBlockInstance root_at = at;
         vnBlockFieldPath root_path{};
         const vnBlockStruct root = t()->blocks_get_root_block(leaf, &root_at, 1, 0, &root_path);
         BlockInstance e_root_at = at;
         BlockFieldPath e_root_path;
         const BlockStruct e_root = bs::get_root_block(leaf, e_root_at, 1, 0, e_root_path);
         vnBlockInstance unwritten = at;
         const vnBlockStruct bare = t()->blocks_get_root_block(leaf, &unwritten, 1, 0, nullptr);
         const vnBlockParent top = t()->blocks_get_parent(r.b);
         return path_same && leaf && leaf == e_leaf && at == e_at && at != r.x[1] && parent_same && root == r.b && root == e_root &&
                root_at == r.x[1] && root_at == e_root_at && root_path.count == 2 && same_path(root_path, e_root_path) && bare == r.b && unwritten == r.x[1] && top.block == 0 &&
                t()->blocks_field_path_from_cstr(r.b, r.x[1], nullptr).count == 0;
       }},
      {"blocks_get_root_path (a mark of a part, from the root)",
       [] {
         Rig r;
         r.fill_arrays();
         const BlockFieldPath p = r.path(r.x[1], "parts.1.marks");
         const vnBlockFieldPath path = vn_path(p);
         const std::string got = taken(t()->blocks_get_root_path(&path, r.b, r.x[1]));
         return got == taken(bs::get_root_path(p, r.b, r.x[1])) && got.find("marks") != std::string::npos;
       }},
      {"blocks_field_value_at and blocks_field_path_set (the last element)",
       [] {
         Rig r;
         r.fill_arrays();
         bs::field_set_value(r.b, r.x[1], kItems, 2, number(8.5));
         const vnBlockFieldValue at = t()->blocks_field_value_at(r.b, r.x[1], kItems, 2);
         const vnBlockFieldPath mark = vn_path(r.path(r.x[1], "parts.1.marks.1"));
         const vnBlockFieldValue nine = vn_value(number(9.75));
         t()->blocks_field_path_set(r.b, r.x[1], &mark, &nine);
         return t()->blocks_hash_64_value(&at) == bs::hash_64_value(number(8.5)) && bs::field_value_at(r.b, r.x[1], kItems, 2).as.float64 == 8.5 &&
                bs::field_path_value(r.b, r.x[1], r.path(r.x[1], "parts.1.marks.1")).as.float64 == 9.75 &&
                bs::field_path_value(r.b, r.x[1], r.path(r.x[1], "parts.1.marks.0")).as.float64 == 0;
       }},
      {"blocks_field_array_count, blocks_field_array_remove and blocks_field_array_get_element_order",
       [] {
         Rig r;
         r.fill_arrays();
         for (i32 i = 0; i < 3; ++i) bs::field_set_value(r.b, r.x[1], kItems, i, number(10 + i));
         const i32 order = t()->blocks_field_array_get_element_order(r.b, r.x[1], kItems, 2);
         const bool counted = t()->blocks_field_array_count(r.b, r.x[1], kItems) == 3 && t()->blocks_field_array_count(r.b, r.x[2], kItems) == 2;
         t()->blocks_field_array_remove(r.b, r.x[1], kItems, 0);
         return counted && order == bs::field_array_get_element_order(r.b, r.x[1], kItems, 1) &&
                bs::field_array_count(r.b, r.x[1], kItems) == 2 && bs::field_value_at(r.b, r.x[1], kItems, 0).as.float64 == 11 &&
                bs::field_value_at(r.b, r.x[1], kItems, 1).as.float64 == 12 && bs::field_array_count(r.b, r.x[2], kItems) == 2;
       }},
      {"blocks_filter_handles (descending, an unknown handle dropped)",
       [] {
         Rig r;
         u32 wanted[3] = {11, 99, 13};
         vnRange handles{malloc(sizeof wanted), 3, 3, sizeof(u32)};
         memcpy(handles.data, wanted, sizeof wanted);
         vnRange instances{nullptr, 0, 0, sizeof(u32)};
         t()->blocks_filter_handles(r.b, &handles, &instances, true);
         vn::Array<u32> in(bs::alloc()), e(bs::alloc());
         for (u32 h : wanted) vn::array::push(in, h);
         bs::filter_handles(r.b, in, e, true);
         const u32* x = (const u32*)instances.data;
         const u32* h = (const u32*)handles.data;
         const bool same = instances.count == 2 && e.count == 2 && x[0] == e.items[0] && x[1] == e.items[1] && x[0] == r.x[2] &&
                           handles.count == 2 && h[0] == 13 && h[1] == 11;
         free(handles.data);
         free(instances.data);
         return same;
       }},
      {"blocks_address_depth",
       [] {
         const vnUUID ids[3] = {{1, 2}, {3, 4}, {5, 6}};
         vnRange three{(void*)ids, 3, 0, sizeof(vnUUID)};
         const u32 a = t()->blocks_make_address(&three);
         const int depth = t()->blocks_address_depth(a);
         const bool same = depth == 3 && (u32)depth == bs::address_depth(a);
         t()->blocks_destroy_address(a);
         return same && t()->blocks_address_depth(a) == 0;
       }},
  };
  check_rows("blocks", rows);
}

void instances() {
  const Slot rows[] = {
      {"blocks_set_handle",
       [] {
         Rig r;
         const bool set = t()->blocks_set_handle(r.b, r.x[1], 77);
         return set && bs::get_handle(r.b, r.x[1]) == 77 && bs::get_instance(r.b, 77) == r.x[1] &&
                bs::get_handle(r.b, r.x[0]) == 11 && bs::get_handle(r.b, r.x[2]) == 13;
       }},
      {"blocks_get_handle",
       [] {
         Rig r;
         return t()->blocks_get_handle(r.b, r.x[1]) == 12 && t()->blocks_get_handle(r.b, r.x[2]) == bs::get_handle(r.b, r.x[2]) &&
                bs::get_handle(r.b, r.x[2]) == 13;
       }},
      {"blocks_get_transient",
       [] {
         Rig r;
         bs::set_transient(r.b, r.x[1], true);
         const bool on = t()->blocks_get_transient(r.b, r.x[1]) && bs::get_transient(r.b, r.x[1]) &&
                         !t()->blocks_get_transient(r.b, r.x[2]);
         bs::set_transient(r.b, r.x[1], false);
         return on && !t()->blocks_get_transient(r.b, r.x[1]) && !bs::get_transient(r.b, r.x[1]);
       }},
      {"blocks_get_instance",
       [] {
         Rig r;
         return t()->blocks_get_instance(r.b, 12) == r.x[1] && t()->blocks_get_instance(r.b, 13) == bs::get_instance(r.b, 13) &&
                bs::get_instance(r.b, 13) == r.x[2] && t()->blocks_get_instance(r.b, 99) == 0;
       }},
      {"blocks_get_instance_at (the middle and the last row)",
       [] {
         Rig r;
         return t()->blocks_get_instance_at(r.b, 1) == bs::get_instance_at(r.b, 1) && t()->blocks_get_instance_at(r.b, 1) == r.x[1] &&
                t()->blocks_get_instance_at(r.b, 2) == r.x[2] && t()->blocks_get_instance_at(r.b, 3) == 0;
       }},
      {"blocks_handle_row",
       [] {
         Rig r;
         return t()->blocks_handle_row(r.b, 13) == bs::get_instance_index(r.b, 13) && t()->blocks_handle_row(r.b, 13) == 2 &&
                t()->blocks_handle_row(r.b, 12) == 1 && t()->blocks_handle_row(r.b, 99) == bs::get_instance_index(r.b, 99);
       }},
      {"blocks_valid_instance",
       [] {
         Rig r;
         const bool live = t()->blocks_valid_instance(r.b, r.x[1]);
         bs::remove(r.b, r.x[1]);
         return live && !t()->blocks_valid_instance(r.b, r.x[1]) && !bs::valid_instance(r.b, r.x[1]) &&
                t()->blocks_valid_instance(r.b, r.x[2]);
       }},
  };
  check_rows("blocks", rows);
}

void history() {
  const Slot rows[] = {
      {"blocks_history_emit",
       [] {
         Rig r;
         std::vector<Heard> heard;
         const u32 h = engine_listener(r.b, heard);
         const vnBlockFieldPath path = vn_path(r.path(r.x[2], "weight"));
         t()->blocks_history_emit(id("plugin.rows.emit"), r.b, r.x[2], &path, 5, id("plugin.rows.origin"));
         frame::flush_tick_queue();
         bs::history_emit(id("plugin.rows.emit"), r.b, r.x[2], r.path(r.x[2], "weight"), 0, 5, id("plugin.rows.origin"));
         frame::flush_tick_queue();
         bs::history_unlisten(r.b, h);
         return heard.size() == 2 && heard[0] == heard[1] && heard[0].instance == r.x[2] && heard[0].path == "weight" &&
                heard[0].change == 5 && heard[0].event == id("plugin.rows.emit") && heard[0].origin == id("plugin.rows.origin") &&
                heard[0].snapshot == 0;
       }},
      {"blocks_history_listen",
       [] {
         Rig r;
         std::vector<Heard> by_slot, by_engine;
         const u32 h = t()->blocks_history_listen(r.b, heard_by_plugin, &by_slot);
         const u32 e = engine_listener(r.b, by_engine);
         const BlockStruct snapshot = bs::make_instance_snapshot(r.b, r.x[1]);
         bs::history_emit(id("plugin.rows.listen"), r.b, r.x[1], r.path(r.x[1], "name"), snapshot, 9, id("plugin.rows.by"));
         frame::flush_tick_queue();
         bs::history_unlisten(r.b, h);
         bs::history_unlisten(r.b, e);
         return h != 0 && by_slot.size() == 1 && by_slot == by_engine && by_slot[0].instance == r.x[1] &&
                by_slot[0].change == 9 && by_slot[0].path == "name" && by_slot[0].snapshot == snapshot && snapshot != 0;
       }},
      {"blocks_history_unlisten (the one listener named)",
       [] {
         Rig r;
         std::vector<Heard> first, second;
         const u32 a = t()->blocks_history_listen(r.b, heard_by_plugin, &first);
         const u32 b = t()->blocks_history_listen(r.b, heard_by_plugin, &second);
         const bool off = t()->blocks_history_unlisten(r.b, a);
         bs::history_emit(id("plugin.rows.unlisten"), r.b, r.x[0], r.path(r.x[0], "weight"), 0, 3, 0);
         frame::flush_tick_queue();
         const bool again = t()->blocks_history_unlisten(r.b, a);
         return off && !again && first.empty() && second.size() == 1 && bs::history_unlisten(r.b, b);
       }},
      {"blocks_get_record_history",
       [] {
         Rig r;
         const BlockStruct other = rows_of({{21, 4.0}});
         bs::set_record_history(other, true);
         return t()->blocks_get_record_history(other) && bs::get_record_history(other) && !t()->blocks_get_record_history(r.b) &&
                !bs::get_record_history(r.b);
       }},
      {"blocks_set_max_history",
       [] {
         Rig r;
         const BlockStruct twin = bs::duplicate(r.b);
         for (BlockStruct b : {r.b, twin}) {
           bs::set_record_history(b, true);
           for (i32 i = 0; i < 5; ++i) bs::field_set_value(b, bs::get_instance_at(b, 1), kWeight, -1, number(10 + i));
         }
         t()->blocks_set_max_history(r.b, 3);
         bs::set_max_history(twin, 3);
         const bs::BlockStructData* d = bs::get_internal_data(r.b);
         return d->max_history == 3 && d->history.count == 3 && bs::get_internal_data(twin)->history.count == 3;
       }},
  };
  check_rows("blocks", rows);
}

void paths_and_forms() {
  const Slot rows[] = {
      {"blocks_get_field_path_skip_array (a part's field in an array)",
       [] {
         Rig r;
         r.fill_arrays();
         const BlockFieldPath p = r.path(r.x[1], "parts.1.amount");
         const vnBlockFieldPath path = vn_path(p);
         const std::string slot = taken(t()->blocks_get_field_path_skip_array(&path, r.b, r.x[1]));
         const std::string engine = taken(bs::get_field_path_skip_array(p, r.b, r.x[1]));
         const std::string root = taken(bs::get_root_path(p, r.b, r.x[1]));
         return p.count == 2 && slot == engine && slot != root && slot.find("amount") != std::string::npos;
       }},
      {"blocks_compile_to_file",
       [] {
         Rig r;
         const Written w = written(r.b, t()->blocks_compile_to_file, bs::compile_to_file);
         const BlockStruct back = w.slot.empty() ? BlockStruct(0) : bs::parse(w.slot.data(), w.slot.size());
         return w.ok && !w.slot.empty() && w.slot == w.engine && back && vn_of(back) == vn_of(r.b);
       }},
      {"blocks_parse_fields_vn (the text read up to length: 45 of 4567)",
       [] {
         Rig r;
         const std::string text = "name = \"slot\" weight = 4567";
         const int length = (int)text.find("67");
         const BlockStruct twin = bs::duplicate(r.b);
         t()->blocks_parse_fields_vn(r.b, r.x[1], text.data(), length);
         bs::parse_fields_vn_text(twin, bs::get_instance_at(twin, 1), text.data(), (u64)length);
         return r.weight(r.x[1]) == 45 && r.weight(r.x[2]) == 3.25 && vn_of(r.b) == vn_of(twin) &&
                bs::field_value(r.b, r.x[1], kName).as.string == id("slot");
       }},
      {"blocks_compile_to_vn_file",
       [] {
         Rig r;
         const Written w = written(r.b, t()->blocks_compile_to_vn_file, bs::compile_to_vn_file);
         return w.ok && w.slot == vn_of(r.b) && w.slot == w.engine && w.slot.find("3.25") != std::string::npos;
       }},
      {"blocks_merge_instances (rows folded by handle)",
       [] {
         Rig r;
         const BlockStruct from = rows_of({{12, 8.0}, {14, 9.0}}), twin = bs::duplicate(r.b), twin_from = bs::duplicate(from);
         const std::string before = vn_of(r.b);
         t()->blocks_merge_instances(r.b, from, id("plugin.rows.merge"));
         bs::merge_instances(twin, twin_from, false);
         return vn_of(r.b) == vn_of(twin) && vn_of(r.b) != before && vn_of(from) == vn_of(twin_from);
       }},
      {"blocks_append (values and modified marks)",
       [] {
         Rig r;
         const BlockStruct from = rows_of({{12, 8.0}, {14, 9.0}}), twin = bs::duplicate(r.b), twin_from = bs::duplicate(from);
         t()->blocks_append(r.b, from, id("plugin.rows.append"));
         bs::append(twin, twin_from, false);
         return bs::instance_count(r.b) == 5 && vn_of(r.b) == vn_of(twin) && marks_of(r.b) == marks_of(twin) &&
                bs::instance_count(from) == 2;
       }},
  };
  check_rows("blocks", rows);
}

void snapshots() {
  const Slot rows[] = {
      {"blocks_push_field_snapshot (the value before the change, under its key)",
       [] {
         Rig r;
         const std::string before = vn_of(bs::make_field_snapshot(r.b, r.x[1], kWeight));
         t()->blocks_push_field_snapshot(r.b, r.x[1], kWeight, 0x5151);
         bs::field_set_value(r.b, r.x[1], kWeight, -1, number(60));
         const BlockStruct other_key = bs::pop_field_snapshot(r.b, r.x[1], kWeight, 0x5152);
         const BlockStruct other_row = bs::pop_field_snapshot(r.b, r.x[2], kWeight, 0x5151);
         const BlockStruct popped = bs::pop_field_snapshot(r.b, r.x[1], kWeight, 0x5151);
         return popped && vn_of(popped) == before && before.find("2.25") != std::string::npos && other_key == 0 && other_row == 0 &&
                bs::pop_field_snapshot(r.b, r.x[1], kWeight, 0x5151) == 0;
       }},
      {"blocks_push_field_snapshot_with",
       [] {
         Rig r;
         const BlockStruct s = bs::make_field_snapshot(r.b, r.x[2], kWeight);
         t()->blocks_push_field_snapshot_with(r.b, r.x[2], kWeight, s, 0x6161);
         return bs::pop_field_snapshot(r.b, r.x[2], kName, 0x6161) == 0 && bs::pop_field_snapshot(r.b, r.x[2], kWeight, 0x6161) == s;
       }},
      {"blocks_pop_field_snapshot",
       [] {
         Rig r;
         bs::push_field_snapshot(r.b, r.x[2], kWeight, 0x7171);
         const BlockStruct wrong = t()->blocks_pop_field_snapshot(r.b, r.x[2], kWeight, 0x7172);
         const BlockStruct popped = t()->blocks_pop_field_snapshot(r.b, r.x[2], kWeight, 0x7171);
         return wrong == 0 && popped && vn_of(popped) == vn_of(bs::make_field_snapshot(r.b, r.x[2], kWeight)) &&
                t()->blocks_pop_field_snapshot(r.b, r.x[2], kWeight, 0x7171) == 0;
       }},
      {"blocks_make_field_snapshot",
       [] {
         Rig r;
         const std::string slot = vn_of(t()->blocks_make_field_snapshot(r.b, r.x[2], kWeight));
         return slot == vn_of(bs::make_field_snapshot(r.b, r.x[2], kWeight)) && slot != vn_of(bs::make_field_snapshot(r.b, r.x[1], kWeight)) &&
                slot.find("3.25") != std::string::npos;
       }},
      {"blocks_make_instance_snapshot",
       [] {
         Rig r;
         const std::string slot = vn_of(t()->blocks_make_instance_snapshot(r.b, r.x[2]));
         return slot == vn_of(bs::make_instance_snapshot(r.b, r.x[2])) && slot != vn_of(bs::make_instance_snapshot(r.b, r.x[1])) &&
                slot.find("3.25") != std::string::npos;
       }},
      {"blocks_apply_snapshot (a named source row, then the first for 0)",
       [] {
         Rig r;
         const BlockStruct s = rows_of({{41, 70.0}, {42, 80.0}});
         const BlockInstance second = bs::get_instance_at(s, 1);
         const BlockStruct twin = bs::duplicate(r.b);
         t()->blocks_apply_snapshot(r.b, r.x[1], s, second, id("plugin.rows.apply"));
         bs::apply_snapshot(twin, bs::get_instance_at(twin, 1), s, second, false);
         const bool named = r.weight(r.x[1]) == 80 && r.weight(r.x[0]) == 1.25 && vn_of(r.b) == vn_of(twin);
         t()->blocks_apply_snapshot(r.b, r.x[2], s, 0, 0);
         return named && r.weight(r.x[2]) == 70;
       }},
      {"blocks_set_source (the row a reset reads its default from)",
       [] {
         Rig r;
         const u64 key = (u64)(u32)r.b | ((u64)r.x[2] << 32);
         t()->blocks_set_source(r.b, r.x[0], key);
         bs::field_reset_to_default(r.b, r.x[0], r.path(r.x[0], "weight"));
         bs::field_reset_to_default(r.b, r.x[1], r.path(r.x[1], "weight"));
         return r.weight(r.x[0]) == 3.25 && r.weight(r.x[1]) == 2.5;
       }},
  };
  check_rows("blocks", rows);
}

void field_facts() {
  const Slot rows[] = {
      {"blocks_field_get_group",
       [] {
         Rig r;
         return t()->blocks_field_get_group(r.b, kWeight) == bs::field_get_group(r.b, kWeight) &&
                t()->blocks_field_get_group(r.b, kWeight) == id("Mass") && t()->blocks_field_get_group(r.b, kName) == 0;
       }},
      {"blocks_field_get_meta",
       [] {
         Rig r;
         const vnID32 unit = t()->blocks_field_get_meta(r.b, kWeight, id("unit"));
         return unit == bs::field_tag_by_id(r.b, kWeight, id("unit")) && unit == id("kg") &&
                t()->blocks_field_get_meta(r.b, kWeight, id("doc")) == bs::field_tag_by_id(r.b, kWeight, id("doc")) &&
                t()->blocks_field_get_meta(r.b, kKind, id("unit")) == 0;
       }},
      {"blocks_field_get_tags (every value of a repeated tag)",
       [] {
         Rig r;
         vnRange got = ids_out();
         t()->blocks_field_get_tags(r.b, kWeight, id("doc"), &got);
         vn::Array<ID32> e(bs::alloc());
         bs::field_tags(r.b, kWeight, id("doc"), e);
         return got.count == 2 && same_ids(got, e) && e.items[1] == id("second");
       }},
      {"blocks_field_get_tag_names",
       [] {
         Rig r;
         vnRange got = ids_out();
         t()->blocks_field_get_tag_names(r.b, kWeight, &got);
         vn::Array<ID32> e(bs::alloc());
         bs::field_get_tag_names(r.b, kWeight, e);
         bool unit = false;
         for (ID32 k : e) unit = unit || k == id("unit");
         return same_ids(got, e) && unit;
       }},
      {"blocks_field_get_option_tag (the third option's)",
       [] {
         Rig r;
         const vnID32 shown = t()->blocks_field_get_option_tag(r.b, kKind, 2, id("display"));
         return shown == bs::declared_option_tag(r.b, kKind, 2, id("display")) && shown == id("Gamma") &&
                t()->blocks_field_get_option_tag(r.b, kKind, 2, id("doc")) == id("third") &&
                t()->blocks_field_get_option_tag(r.b, kKind, 1, id("display")) == 0;
       }},
      {"blocks_field_get_display",
       [] {
         Rig r;
         return t()->blocks_field_get_display(r.b, kWeight) == bs::field_get_display(r.b, kWeight) &&
                t()->blocks_field_get_display(r.b, kWeight) == id("Heft");
       }},
      {"blocks_field_get_options",
       [] {
         Rig r;
         vnRange got = ids_out();
         t()->blocks_field_get_options(r.b, kKind, &got);
         vn::Array<ID32> e(bs::alloc());
         bs::field_get_options(r.b, kKind, e);
         return got.count == 3 && same_ids(got, e) && e.items[2] == id("gamma");
       }},
      {"blocks_field_is_array",
       [] {
         Rig r;
         return t()->blocks_field_is_array(r.b, kItems) && t()->blocks_field_is_array(r.b, kParts) &&
                !t()->blocks_field_is_array(r.b, kWeight) && bs::field_is_array(r.b, kItems) && !bs::field_is_array(r.b, kWeight);
       }},
      {"blocks_field_path_is_array (an array, and a field inside one)",
       [] {
         Rig r;
         r.fill_arrays();
         const BlockFieldPath marks = r.path(r.x[1], "parts.1.marks"), amount = r.path(r.x[1], "parts.1.amount");
         const vnBlockFieldPath a = vn_path(marks), b = vn_path(amount);
         return t()->blocks_field_path_is_array(r.b, r.x[1], &a) && bs::field_path_is_array(r.b, r.x[1], marks) &&
                !t()->blocks_field_path_is_array(r.b, r.x[1], &b) && !bs::field_path_is_array(r.b, r.x[1], amount);
       }},
      {"blocks_field_get_hidden (by the row's kind, and by tag)",
       [] {
         Rig r;
         const char text[] = "{ kind = \"gamma\" }";
         bs::parse_fields_vn_text(r.b, r.x[1], text, sizeof text - 1);
         return !t()->blocks_field_get_hidden(r.b, r.x[1], kGammaOnly) && !bs::field_get_hidden(r.b, r.x[1], kGammaOnly) &&
                t()->blocks_field_get_hidden(r.b, r.x[2], kGammaOnly) && bs::field_get_hidden(r.b, r.x[2], kGammaOnly) &&
                t()->blocks_field_get_hidden(r.b, r.x[1], kSecret) && !t()->blocks_field_get_hidden(r.b, r.x[2], kWeight);
       }},
      {"blocks_field_hidden (by tag only)",
       [] {
         Rig r;
         return t()->blocks_field_hidden(r.b, kSecret) && bs::field_hidden_by_tag(r.b, kSecret) &&
                !t()->blocks_field_hidden(r.b, kGammaOnly) && !bs::field_hidden_by_tag(r.b, kGammaOnly);
       }},
  };
  check_rows("blocks", rows);
}

void values_and_marks() {
  const Slot rows[] = {
      {"blocks_hash_64_value",
       [] {
         Rig r;
         const bs::BlockFieldValue v = bs::field_value(r.b, r.x[1], kWeight);
         const vnBlockFieldValue in = vn_value(v), other = vn_value(number(3.25));
         return t()->blocks_hash_64_value(&in) == bs::hash_64_value(v) && t()->blocks_hash_64_value(&in) != t()->blocks_hash_64_value(&other);
       }},
      {"blocks_hash_64_instance",
       [] {
         Rig r;
         return t()->blocks_hash_64_instance(r.b, r.x[1]) == bs::hash_64_instance(r.b, r.x[1]) &&
                t()->blocks_hash_64_instance(r.b, r.x[1]) != t()->blocks_hash_64_instance(r.b, r.x[2]);
       }},
      {"blocks_hash_64_block",
       [] {
         Rig r;
         const BlockStruct other = rows_of({{11, 1.25}});
         return t()->blocks_hash_64_block(r.b) == bs::hash_64_block(r.b) && t()->blocks_hash_64_block(r.b) != t()->blocks_hash_64_block(other);
       }},
      {"blocks_log_block (at an indent)",
       [] {
         Rig r;
         const BlockStruct one = rows_of({{21, 6.75}});
         const std::string slot = logged([&] { t()->blocks_log_block(3, one); });
         return slot == logged([&] { bs::log(3, one); }) && slot != logged([&] { bs::log(0, one); }) &&
                slot.find("6.75") != std::string::npos;
       }},
      {"blocks_log_instance (at an indent)",
       [] {
         Rig r;
         const std::string slot = logged([&] { t()->blocks_log_instance(2, r.b, r.x[1]); });
         return slot == logged([&] { bs::log(2, r.b, r.x[1]); }) && slot != logged([&] { bs::log(2, r.b, r.x[2]); }) &&
                slot != logged([&] { bs::log(0, r.b, r.x[1]); }) && slot.find("2.25") != std::string::npos;
       }},
      {"blocks_field_reset_to_default (a part's amount)",
       [] {
         Rig r;
         r.fill_arrays();
         const BlockFieldPath amount = r.path(r.x[1], "parts.1.amount"), first = r.path(r.x[1], "parts.0.amount");
         bs::field_path_set(r.b, r.x[1], amount, number(9));
         bs::field_path_set(r.b, r.x[1], first, number(8));
         const vnBlockFieldPath p = vn_path(amount);
         t()->blocks_field_reset_to_default(r.b, r.x[1], &p);
         return bs::field_path_value(r.b, r.x[1], amount).as.float64 == 0.5 && bs::field_path_value(r.b, r.x[1], first).as.float64 == 8 &&
                bs::field_path_array_count(r.b, r.x[1], r.path(r.x[1], "parts.1.marks")) == 2;
       }},
      {"blocks_field_get_modified (direct, and below an element)",
       [] {
         Rig r;
         r.fill_arrays();
         bs::clear_modified_recursive(r.b, r.x[1]);
         bs::field_set_value(r.b, r.x[1], kSecret, -1, number(4));
         bs::field_path_set(r.b, r.x[1], r.path(r.x[1], "parts.1.amount"), number(6));
         const int parts = t()->blocks_field_get_modified(r.b, r.x[1], kParts);
         return t()->blocks_field_get_modified(r.b, r.x[1], kSecret) == (int)bs::field_get_modified(r.b, r.x[1], kSecret) &&
                t()->blocks_field_get_modified(r.b, r.x[1], kSecret) != 0 && t()->blocks_field_get_modified(r.b, r.x[1], kWeight) == 0 &&
                t()->blocks_field_get_modified(r.b, r.x[2], kSecret) == 0 && parts == (int)bs::field_get_modified(r.b, r.x[1], kParts) &&
                parts != 0 && parts != t()->blocks_field_get_modified(r.b, r.x[1], kSecret);
       }},
      {"blocks_field_set_modified (set, then cleared)",
       [] {
         Rig r;
         bs::clear_modified_recursive(r.b, r.x[1]);
         bs::clear_modified_recursive(r.b, r.x[2]);
         t()->blocks_field_set_modified(r.b, r.x[1], kSecret, 5);
         const bool set = bs::field_get_modified(r.b, r.x[1], kSecret) != bs::BlockFieldModified::none &&
                          bs::field_get_modified(r.b, r.x[1], kWeight) == bs::BlockFieldModified::none &&
                          bs::field_get_modified(r.b, r.x[2], kSecret) == bs::BlockFieldModified::none;
         t()->blocks_field_set_modified(r.b, r.x[1], kSecret, 0);
         return set && bs::field_get_modified(r.b, r.x[1], kSecret) == bs::BlockFieldModified::none;
       }},
  };
  check_rows("blocks", rows);
}

void arrays() {
  const Slot rows[] = {
      {"blocks_field_array_swap (the first element and the last)",
       [] {
         Rig r;
         r.fill_arrays();
         for (i32 i = 0; i < 3; ++i) bs::field_set_value(r.b, r.x[1], kItems, i, number(10 + i));
         const BlockStruct twin = bs::duplicate(r.b);
         t()->blocks_field_array_swap(r.b, r.x[1], kItems, 0, 2);
         bs::field_array_swap(twin, bs::get_instance_at(twin, 1), kItems, 0, 2);
         auto at = [&](i32 i) { return bs::field_value_at(r.b, r.x[1], kItems, i).as.float64; };
         return at(0) == 12 && at(1) == 11 && at(2) == 10 && vn_of(r.b) == vn_of(twin);
       }},
      {"blocks_field_array_resize (down to one, then to none)",
       [] {
         Rig r;
         r.fill_arrays();
         t()->blocks_field_array_resize(r.b, r.x[1], kItems, 1);
         const i32 one = bs::field_array_count(r.b, r.x[1], kItems);
         t()->blocks_field_array_resize(r.b, r.x[1], kItems, 0);
         t()->blocks_field_array_resize(r.b, r.x[2], kItems, -1);
         return one == 1 && bs::field_array_count(r.b, r.x[1], kItems) == 0 && bs::field_array_count(r.b, r.x[2], kItems) == 2;
       }},
      {"a plain field through the array slots: -1 for the room and the counts, no cleared flag or order, and a resize that "
       "only records and reports itself",
       [] {
         Rig r;
         const vnBlocksTable* s = t();
         const BlockInstance x = r.x[1];
         const BlockFieldPath weight = r.path(x, "weight");
         const vnBlockFieldPath at = vn_path(weight);
         bs::set_record_history(r.b, true);
         std::vector<Heard> heard;
         const u32 h = engine_listener(r.b, heard);
         const std::string before = vn_of(r.b);
         s->blocks_field_array_resize(r.b, x, kWeight, 3);
         s->blocks_field_array_swap(r.b, x, kWeight, 0, 1);
         s->blocks_field_array_clear(r.b, x, kWeight);
         s->blocks_field_path_array_clear(r.b, x, &at);
         s->blocks_field_array_set_cleared(r.b, x, kWeight, true);
         s->blocks_field_array_set_element_order(r.b, x, kWeight, 0, 5);
         frame::flush_tick_queue();
         bs::history_unlisten(r.b, h);
         const vnBlockOrderRange range = s->blocks_field_array_get_element_order_range(r.b, x, kWeight);
         return s->blocks_field_array_capacity(r.b, x, kWeight) == bs::field_array_capacity(r.b, x, kWeight) &&
                s->blocks_field_array_capacity(r.b, x, kWeight) == -1 && s->blocks_field_array_count(r.b, x, kWeight) == -1 &&
                s->blocks_field_path_array_count(r.b, x, &at) == -1 && !s->blocks_field_array_get_cleared(r.b, x, kWeight) &&
                s->blocks_field_array_get_element_order(r.b, x, kWeight, 0) == -1 && range.lowest == -1 && range.highest == -1 &&
                vn_of(r.b) == before && heard.size() == 1 && heard[0].event == bs::events::array_resize &&
                heard[0].path == "weight" && bs::get_internal_data(r.b)->history.count == 1;
       }},
      {"blocks_field_array_capacity (the declared room of each array)",
       [] {
         Rig r;
         r.fill_arrays();
         const int items = t()->blocks_field_array_capacity(r.b, r.x[2], kItems);
         const int parts = t()->blocks_field_array_capacity(r.b, r.x[1], kParts);
         return items == bs::field_array_capacity(r.b, r.x[2], kItems) && items == 4 &&
                parts == bs::field_array_capacity(r.b, r.x[1], kParts) && parts == 1;
       }},
      {"blocks_field_path_array_count (a part's marks)",
       [] {
         Rig r;
         r.fill_arrays();
         const BlockFieldPath second = r.path(r.x[1], "parts.1.marks"), first = r.path(r.x[1], "parts.0.marks");
         const vnBlockFieldPath a = vn_path(second), b = vn_path(first);
         return t()->blocks_field_path_array_count(r.b, r.x[1], &a) == bs::field_path_array_count(r.b, r.x[1], second) &&
                t()->blocks_field_path_array_count(r.b, r.x[1], &a) == 2 && t()->blocks_field_path_array_count(r.b, r.x[1], &b) == 1;
       }},
      {"blocks_field_array_clear",
       [] {
         Rig r;
         r.fill_arrays();
         t()->blocks_field_array_clear(r.b, r.x[1], kItems);
         return bs::field_array_count(r.b, r.x[1], kItems) == 0 && bs::field_array_count(r.b, r.x[2], kItems) == 2 &&
                bs::field_array_count(r.b, r.x[1], kParts) == 2;
       }},
      {"blocks_field_path_array_clear (a part's marks)",
       [] {
         Rig r;
         r.fill_arrays();
         const BlockFieldPath second = r.path(r.x[1], "parts.1.marks"), first = r.path(r.x[1], "parts.0.marks");
         const vnBlockFieldPath p = vn_path(second);
         t()->blocks_field_path_array_clear(r.b, r.x[1], &p);
         return bs::field_path_array_count(r.b, r.x[1], second) == 0 && bs::field_path_array_count(r.b, r.x[1], first) == 1 &&
                bs::field_array_count(r.b, r.x[1], kParts) == 2;
       }},
      {"blocks_field_array_set_cleared (set, then cleared)",
       [] {
         Rig r;
         r.fill_arrays();
         t()->blocks_field_array_set_cleared(r.b, r.x[1], kItems, true);
         const bool on = bs::field_array_get_cleared(r.b, r.x[1], kItems) && !bs::field_array_get_cleared(r.b, r.x[2], kItems) &&
                         !bs::field_array_get_cleared(r.b, r.x[1], kParts);
         t()->blocks_field_array_set_cleared(r.b, r.x[1], kItems, false);
         return on && !bs::field_array_get_cleared(r.b, r.x[1], kItems);
       }},
      {"blocks_field_array_get_cleared",
       [] {
         Rig r;
         r.fill_arrays();
         bs::field_array_set_cleared(r.b, r.x[2], kItems, true);
         return t()->blocks_field_array_get_cleared(r.b, r.x[2], kItems) && !t()->blocks_field_array_get_cleared(r.b, r.x[1], kItems) &&
                !t()->blocks_field_array_get_cleared(r.b, r.x[2], kParts);
       }},
      {"blocks_field_array_set_element_id (the last element)",
       [] {
         Rig r;
         r.fill_arrays();
         const bs::BlockElementId before = bs::field_array_get_element_id(r.b, r.x[1], kItems, 1);
         t()->blocks_field_array_set_element_id(r.b, r.x[1], kItems, 2, "Zq9xY1");
         bs::BlockElementId want;
         memcpy(want.id, "Zq9xY1", 7);
         return bs::element_id_equal(bs::field_array_get_element_id(r.b, r.x[1], kItems, 2), want) &&
                bs::field_array_index_of_by_id(r.b, r.x[1], kItems, want) == 2 &&
                bs::element_id_equal(bs::field_array_get_element_id(r.b, r.x[1], kItems, 1), before) &&
                bs::field_array_index_of_by_id(r.b, r.x[2], kItems, want) == -1 &&
                memcmp(t()->blocks_field_array_get_element_id(r.b, r.x[1], kItems, 2).id, "Zq9xY1", 7) == 0;  // with its NUL
       }},
      {"blocks_field_array_set_element_order (the last element)",
       [] {
         Rig r;
         r.fill_arrays();
         const i32 before = bs::field_array_get_element_order(r.b, r.x[1], kItems, 1);
         t()->blocks_field_array_set_element_order(r.b, r.x[1], kItems, 2, 37);
         return bs::field_array_get_element_order(r.b, r.x[1], kItems, 2) == 37 &&
                bs::field_array_get_element_order(r.b, r.x[1], kItems, 1) == before && before != 37 &&
                bs::field_array_get_element_order(r.b, r.x[2], kItems, 1) != 37;
       }},
  };
  check_rows("blocks", rows);
}

// The module lifetimes. The tween pools' registry is the scope's own store's (the engine's is
// set aside with it); the curve store has no such stand-in, so its pair runs in a child.
void anim_lifetime() {
  const Slot anim_rows[] = {
      {"blocks_anim_shutdown and blocks_anim_init",
       [] {
         Rig r;
         const vnBlocksAnimTable* a = requested<vnBlocksAnimTable>(VN_BLOCKS_ANIM_ID);
         const bs::BlockAnims pool = bs::anim::create(), twin = bs::anim::create();
         a->blocks_anim_shutdown();
         const bool ended = !bs::anim::valid(pool);
         a->blocks_anim_init();
         const bs::BlockAnims fresh = bs::anim::create();
         const bool again = bs::anim::valid(fresh) && !bs::anim::valid(twin);
         a->blocks_anim_init();
         const bool kept = bs::anim::valid(fresh);
         return ended && again && kept;
       }},
  };
  check_rows("blocks_anim", anim_rows);
}

void curve_lifetime() {
  const Slot curve_rows[] = {
      {"curve_shutdown and curve_init",
       [] {
         const vorn::test::ChildResult child = vorn::test::run_child([] {
           const vnCurveTable* c = requested<vnCurveTable>(VN_CURVE_ID);
           if (!curve::initialized()) curve::init();
           const curve::Curve before = curve::create();
           c->curve_shutdown();
           const bool ended = !curve::initialized() && !curve::valid(before);
           c->curve_init();
           const bool again = curve::initialized() && curve::count() == 0 && curve::valid(curve::create());
           c->curve_init();
           const bool kept = curve::count() == 1;
           vorn::test::child_exit(ended && again && kept ? 0 : 1);
         });
         return child.clean();
       }},
  };
  check_rows("curve", curve_rows);
}

// A row's object field of a local type makes its child only when the table hands out its handle
// or writes below it; the table's reads below it take the type's defaults and make nothing.
void unmade_children_through_table() {
  vorn::test::blocks_fixture::Scope scope;
  constexpr char kNested[] = R"(block = {
  types = [ { name = "Look" fields = [ { name = "glow" type = "number" default = 3.5 } ] } ]
  fields = [ { name = "look" type = ".Look" } ]
})";
  const ID32 nested = id("vorn: blocks/test/plugin_unmade.block");
  bs::define(nested, kNested, sizeof kNested - 1);
  const BlockStruct made = bs::create(nested);
  const BlockInstance mx = bs::add(made);
  bs::field_value(made, mx, 0);  // made and left alone
  const BlockStruct b = bs::create(nested);
  const BlockInstance x = bs::add(b);
  const i32 before = vorn::test::blocks_fixture::live_blocks();
  const vnBlockFieldPath glow = vn_path(bs::field_path_from_cstr(b, x, "look.glow"));
  const vnBlockFieldValue read = t()->blocks_field_path_value(b, x, &glow);
  const bool same_hash = t()->blocks_hash_64_instance(b, x) == t()->blocks_hash_64_instance(made, mx);
  f64 glow_read = 0;
  memcpy(&glow_read, read.as.bytes, sizeof glow_read);
  EXPECT("a table path read below an unmade child gives the type's default and makes nothing",
         read.type == (u32)bs::BlockFieldType::number && glow_read == 3.5 &&
             vorn::test::blocks_fixture::live_blocks() == before);
  EXPECT("the table's hash of the row is a made, untouched child's", same_hash);
  auto handle_of = [](const vnBlockFieldValue& v) {
    vnBlockStruct h = 0;
    memcpy(&h, v.as.bytes, sizeof h);
    return h;
  };
  const vnBlockStruct h1 = handle_of(t()->blocks_field_value(b, x, 0));
  const vnBlockStruct h2 = handle_of(t()->blocks_field_value(b, x, 0));
  EXPECT("the table's raw read of the cell makes the child once and gives one handle, linked to the row",
         bs::valid_block(h1) && h1 == h2 && bs::get_parent(h1).block == b && bs::get_parent(h1).instance == x &&
             vorn::test::blocks_fixture::live_blocks() == before + 1);
  const BlockStruct other = bs::create(nested);
  const BlockInstance ox = bs::add(other);
  const vnBlockFieldValue v = vn_value(number(6));
  const vnBlockFieldPath other_glow = vn_path(bs::field_path_from_cstr(other, ox, "look.glow"));
  t()->blocks_field_path_set(other, ox, &other_glow, &v);
  const vnBlockFieldValue back = t()->blocks_field_path_value(other, ox, &other_glow);
  f64 written = 0;
  memcpy(&written, back.as.bytes, sizeof written);
  EXPECT("a table path write makes the child and reads back", written == 6.0 &&
             bs::valid_block(bs::field_value(other, ox, 0).as.object));
  for (BlockStruct blk : {made, b, other}) bs::destroy(blk);
}

void _vorn_test_register_plugin_tables_forward_blocks() {
  using vorn::test::register_test;
  register_test("plugin.tables", "blocks: addresses, types and whole blocks, each slot the engine's", addresses_and_types);
  register_test("plugin.tables", "blocks: the text entries' refusals", text_refusals);
  register_test("plugin.tables", "blocks: neutral answers of dead handles, fields and types", neutral_answers);
  register_test("plugin.tables", "blocks: whole blocks, rows, types and walks, each slot the engine's", blocks_and_rows);
  register_test("plugin.tables", "blocks: rows and handles, each slot the engine's", instances);
  register_test("plugin.tables", "blocks: history listeners and limits, each slot the engine's", history);
  register_test("plugin.tables", "blocks: paths and stored forms, each slot the engine's", paths_and_forms);
  register_test("plugin.tables", "blocks: an object field's child made when first needed", unmade_children_through_table);
  register_test("plugin.tables", "blocks: field snapshots and default sources, each slot the engine's", snapshots);
  register_test("plugin.tables", "blocks: field metadata, each slot the engine's", field_facts);
  register_test("plugin.tables", "blocks: hashes, logs, defaults and modified marks, each slot the engine's", values_and_marks);
  register_test("plugin.tables", "blocks: array fields, each slot the engine's", arrays);
  register_test("plugin.tables", "blocks_anim: the module lifetime in a store of its own", anim_lifetime);
  register_test("plugin.tables", "curve: the module lifetime, in a child process", curve_lifetime);
}

VORN_TEST_REGISTRAR(_vorn_test_register_plugin_tables_forward_blocks);

}}  // namespace ::VORN_UNIT

}  // namespace vorn::plugin::forward_blocks_test
